/*
 * Frames client-protocol messages and describes their records. PrBuildMessage writes the 12-byte
 * header, a payload that may be deflated, and zero padding; PrInflate reverses the deflation of a
 * received payload under a size cap. Each PrFields lists one record's fields in wire order for a
 * generic Io, so the same list serves both PrPut and PrGet. Its at() and ends() calls tie the
 * fields to the offsets declared in protocol.h, and the macro at the end instantiates every record
 * named in VORDAD_PR_RECORDS.
 */
#include "common/protocol.h"

#include <zlib.h>

#include <algorithm>

std::string PrCodeText(std::uint32_t code) {
  // Shifting by 24 - 8i takes the highest byte first, matching PrCode; a byte outside 0x20..0x7e
  // keeps its '?'.
  std::string s(4, '?');
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c >= 0x20 && c < 0x7f) s[i] = static_cast<char>(c);
  }
  return s;
}

std::string PrBuildMessage(std::uint32_t code, std::string_view payload, bool mayCompress) {
  std::string deflated;
  bool packed = false;
  if (mayCompress) {
    // Room for the deflated stream: a 2000-byte payload gets 2000 x 1.002 + 12 = 2016 bytes, and
    // compress overwrites room with the stream's real length.
    uLongf room = static_cast<uLongf>(static_cast<double>(payload.size()) * 1.002 + 12);
    deflated.resize(room);
    // Any result but Z_OK, such as Z_BUF_ERROR when the room is too small, leaves packed false and
    // the payload goes plain; on Z_OK the deflated form is used even when it is not shorter.
    if (::compress(reinterpret_cast<Bytef*>(deflated.data()), &room,
                   reinterpret_cast<const Bytef*>(payload.data()), payload.size()) == Z_OK) {
      deflated.resize(room);
      packed = true;
    }
  }
  // A packed message carries the 4-byte inflated size between the 12-byte header and the stream,
  // hence 16.
  std::size_t total = packed ? deflated.size() + kPrDeflatedDataAt
                             : payload.size() + PrHeaderRec::kSize;
  // Rounds up to a multiple of 16: 30 becomes (30 + 15) / 16 x 16 = 32, and 32 stays 32. The
  // header's Length is this rounded size, padding included.
  std::size_t rounded = (total + kPrPadding - 1) / kPrPadding * kPrPadding;

  WireWriter w;
  PrPut(w, PrHeaderRec{kPrMarker, static_cast<std::uint32_t>(rounded),
                       packed ? (code | kPrCompressedBit) : code});
  if (packed) {
    // The original size goes first, at kPrInflatedSizeAt, so a receiver can check it against a cap
    // before inflating.
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes(deflated.data(), deflated.size());
  } else {
    w.bytes(payload.data(), payload.size());
  }
  // w.size() is header plus body here, so the difference is 0 to 15 zero bytes.
  w.zeros(rounded - w.size());
  return w.take();
}

bool PrInflate(std::string_view payload, std::size_t cap, std::string& out) {
  WireReader r(payload);
  std::uint32_t stated = r.u32();
  // A payload shorter than 4 bytes fails r.ok(). The cap is checked before out is sized, so a
  // stated size cannot force a large allocation.
  if (!r.ok() || stated > cap) return false;
  out.assign(stated, '\0');
  // got is the room uncompress2 may fill. A stream that inflates past the stated size fails with a
  // code other than Z_OK; one that inflates to less leaves got smaller, and the resize below
  // applies it.
  uLongf got = stated;
  uLong used = r.remaining();
  // uncompress stops at the end of the stream, so the zero padding after it does no harm.
  int rc = ::uncompress2(reinterpret_cast<Bytef*>(out.data()), &got, r.here(), &used);
  if (rc != Z_OK) return false;
  out.resize(got);
  return true;
}

// Single-value payloads go through WireWriter, so they come out in the wire's network byte order.
std::string PrEncodeU16(std::uint16_t v) {
  WireWriter w;
  w.u16(v);
  return w.take();
}
std::string PrEncodeU32(std::uint32_t v) {
  WireWriter w;
  w.u32(v);
  return w.take();
}
std::string PrEncodeCString(std::string_view s) {
  WireWriter w;
  w.cstring(s);
  return w.take();
}
std::string PrEncodePString(std::string_view s) {
  WireWriter w;
  w.pstring(s);
  return w.take();
}

// ---- Header ------------------------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrHeaderRec>& rec) {
  io.u32(rec.Ident);
  io.u32(rec.Length);
  io.u32(rec.Msg);
  io.ends(PrHeaderRec::kSize);
}

// ---- Log-on -------------------------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_IdentRec>& rec) {
  using R = PrCl_IdentRec;
  for (auto& word : rec.UUID) io.u32(word);
  io.at(R::kClientKey);
  io.raw(rec.ClientKey);
  io.at(R::kNick);
  io.text(rec.Nick);
  io.at(R::kVoice);
  io.s16(rec.Voice);
  io.at(R::kFaceColor);
  io.u32(rec.FaceColor);
  io.at(R::kFaceNum);
  io.u16(rec.FaceNum);
  // RoomNum sits at 104, past the 30 spare bytes 74..103. The spare word at 108 is likewise passed
  // over before AuthName at 110.
  io.at(R::kRoomNum);
  io.s16(rec.RoomNum);
  io.at(R::kCapabilities);
  io.u16(rec.Capabilities);
  io.at(R::kAuthName);
  io.text(rec.AuthName);
  io.at(R::kAuthPass);
  io.text(rec.AuthPass);
  io.ends(R::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrClientKeyRec>& rec) {
  io.u32(rec.keyHash);
  // Only 5 of the 16 bytes carry data, the hash at 0..3 and the flag at 4; ends closes the record
  // at 16.
  io.s8(rec.flag);
  io.ends(PrClientKeyRec::kSize);
}

PrClientKeyRec PrClientKey(const PrCl_IdentRec& id) {
  // Keeps the ClientKey array and the key record at the same 16 bytes, so the reader below sees
  // the whole record.
  static_assert(sizeof id.ClientKey == PrClientKeyRec::kSize);
  WireReader r(id.ClientKey, sizeof id.ClientKey);
  PrClientKeyRec key;
  PrGet(r, key);
  return key;
}

void PrSetClientKey(PrCl_IdentRec& id, const PrClientKeyRec& key) {
  std::string bytes = PrEncode(key);
  std::copy(bytes.begin(), bytes.end(), id.ClientKey);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_KillMsgRec>& rec) {
  io.u16(rec.why);
  io.ends(PrSv_KillMsgRec::kSize);
}

// ---- Chat ---------------------------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_TalkRec>& rec) {
  io.u32(rec.ID);
  io.pstring(rec.chat);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_CrsRmTlkRec>& rec) {
  io.u32(rec.ID);
  io.u32(rec.color);
  io.text(rec.name);
  io.pstring(rec.chat);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_WsprRec>& rec) {
  // After the count, 2 pad bytes put the user IDs at offset 4, and the chat follows the last ID.
  io.count(rec.numTargets, rec.users);
  io.pad(2);
  io.refs(rec.numTargets, rec.users);
  io.pstring(rec.chat);
}

// ---- Movement and appearance ---------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_MoveRec>& rec) {
  io.s16(rec.horz);
  io.s16(rec.vert);
  io.ends(PrCl_MoveRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserPosRec>& rec) {
  io.u32(rec.ID);
  io.s16(rec.horz);
  io.s16(rec.vert);
  io.ends(PrSv_UserPosRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserFace>& rec) {
  io.u32(rec.ID);
  io.u16(rec.FaceData);
  io.ends(PrSv_UserFace::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserRGBFace>& rec) {
  io.u32(rec.ID);
  io.u32(rec.FaceData);
  io.ends(PrSv_UserRGBFace::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_ImgFaceRec>& rec) {
  io.u32(rec.ID);
  io.cstring(rec.URL);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserVceRec>& rec) {
  io.u32(rec.ID);
  io.s16(rec.Voice);
  io.ends(PrSv_UserVceRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserBdgRec>& rec) {
  io.u32(rec.ID);
  io.u8(rec.BadgeOn);
  io.ends(PrSv_UserBdgRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RoomOccRec>& rec) {
  using R = PrSv_RoomOccRec;
  io.u32(rec.ID);
  io.s16(rec.HorzPos);
  io.s16(rec.VertPos);
  // Name fills 8..40; the at() calls pass the filler bytes 41..43 before Options at 44, and 50..51
  // before FaceColor at 52.
  io.text(rec.Name);
  io.at(R::kOptions);
  io.u32(rec.Options);
  io.s16(rec.Voice);
  io.at(R::kFaceColor);
  io.u32(rec.FaceColor);
  io.s16(rec.FaceNumber);
  io.ends(R::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RoomOcLstRec>& rec) {
  std::int16_t n = 0;
  io.count(n, rec.occupants);
  io.pad(2);
  io.list(n, rec.occupants);
}

// ---- Data ---------------------------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_DataRec>& rec) {
  io.raw(rec.ID);
  // global at 16, one pad byte, the target count at 18 and the data length at 20. The length is
  // read before the target list because it comes first on the wire, while the data bytes follow
  // the list: with 3 targets the data starts at 24 + 3 x 4 = 36.
  io.u8(rec.global);
  io.pad(1);
  io.s16(rec.numTargets);
  std::uint32_t dataLen = 0;
  io.count(dataLen, rec.data);
  io.refs(std::max<std::int16_t>(rec.numTargets, 0), rec.users);  // negative: nobody
  io.bytes(dataLen, rec.data);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_DataRec>& rec) {
  io.tag(rec.ID);
  io.u32(rec.user);
  std::uint32_t dataLen = 0;
  io.count(dataLen, rec.data);
  io.bytes(dataLen, rec.data);
}

// ---- User list, group, rating ---------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserLstInfoRec>& rec) {
  io.u32(rec.ID);
  io.text(rec.name);
  io.at(PrSv_UserLstInfoRec::kRoomNum);
  io.u16(rec.roomNum);
  io.ends(PrSv_UserLstInfoRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UserListRec>& rec) {
  std::uint32_t n = 0;
  io.count(n, rec.users);
  io.list(n, rec.users);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_UsrGrpRec>& rec) {
  io.u16(rec.rank);
  io.text(rec.name);
  io.ends(PrSv_UsrGrpRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_RatingRec>& rec) {
  io.s16(rec.nudity);
  io.s16(rec.sex);
  io.s16(rec.language);
  io.s16(rec.violence);
  io.ends(PrSv_RatingRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_RatingRec>& rec) {
  io.u8(rec.active);
  io.pad(1);
  io.s16(rec.nudity);
  io.s16(rec.sex);
  io.s16(rec.language);
  io.s16(rec.violence);
  io.ends(PrCl_RatingRec::kSize);
}

// ---- Groups, authenticated users, mask titles -------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrGrpRec>& rec) {
  io.text(rec.name);
  // The 33-byte name fills 0..32 and one filler byte precedes rank at 34, then permissions at 36
  // and cmnds at 40.
  io.at(PrGrpRec::kRank);
  io.u16(rec.rank);
  io.u32(rec.permissions);
  io.u32(rec.cmnds);
  io.ends(PrGrpRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_GrpLstRec>& rec) {
  io.u8(rec.canCreate);
  io.pad(1);
  std::uint16_t n = 0;
  io.count(n, rec.groups);
  io.list(n, rec.groups);
}

// The client's own count goes out as it is, and reads at most the entries present.
template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_GrpLstRec>& rec) {
  io.u16(rec.numGroups);
  io.pad(2);
  io.list(rec.numGroups, rec.groups);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_AuthRec>& rec) {
  io.text(rec.name);
  io.text(rec.password);
  io.s16(rec.group);
  io.s16(rec.entryNum);
  io.ends(PrSv_AuthRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_AuthLstRec>& rec) {
  std::uint16_t n = 0;
  io.count(n, rec.auths);
  io.list(n, rec.auths);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_AuthRec>& rec) {
  io.text(rec.name);
  io.text(rec.password);
  io.u8(rec.passChngd);
  io.pad(1);
  io.s16(rec.group);
  io.ends(PrCl_AuthRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrCl_AuthLstRec>& rec) {
  io.u16(rec.numAuths);
  io.list(rec.numAuths, rec.auths);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_MskRec>& rec) {
  io.text(rec.name);
  io.at(PrSv_MskRec::kMask);
  io.u32(rec.mask);
  io.ends(PrSv_MskRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSv_MskLstRec>& rec) {
  std::uint16_t n = 0;
  io.count(n, rec.masks);
  io.pad(2);
  io.list(n, rec.masks);
}

// ---- Sounds -------------------------------------------------------------------------------

template <class Io>
void PrFields(Io& io, IoRec<Io, PrSndRec>& rec) {
  io.text(rec.name);
  io.text(rec.file);
  io.ends(PrSndRec::kSize);
}

// Written with entries back to back; read with the sender's element size as their distance.
template <class Io>
void PrFields(Io& io, IoRec<Io, PrSndLstRec>& rec) {
  std::uint32_t n = 0, elmSize = PrSndRec::kSize;
  io.count(n, rec.snds);
  // Goes out as 66. On reading it takes the sender's value and becomes the distance between
  // entries: with 80, entry i starts at 8 + 80i and the 14 bytes after each 66-byte sound are
  // skipped.
  io.u32(elmSize);
  io.list(n, rec.snds, elmSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrBanRec>& rec) {
  io.text(rec.name);
  // UUID starts at 36 after 3 filler bytes; the two 16-byte arrays run 36..67 and flags sits at
  // 68.
  io.at(PrBanRec::kUUID);
  for (auto& w : rec.UUID) io.u32(w);
  for (auto& w : rec.regHash) io.u32(w);
  io.u32(rec.flags);
  io.ends(PrBanRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PrBanLstRec>& rec) {
  std::uint32_t n = 0;
  io.count(n, rec.bans);
  io.list(n, rec.bans);
}

VORDAD_PR_RECORDS(VORDAD_FIELDS_INSTANTIATE)
