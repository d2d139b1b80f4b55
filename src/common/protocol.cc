#include "common/protocol.h"

#include "common/record_io.h"

#include <zlib.h>

#include <algorithm>

using namespace record_io;

std::string PrCodeText(std::uint32_t code) {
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
    uLongf room = static_cast<uLongf>(static_cast<double>(payload.size()) * 1.002 + 12);
    deflated.resize(room);
    if (::compress(reinterpret_cast<Bytef*>(deflated.data()), &room,
                   reinterpret_cast<const Bytef*>(payload.data()), payload.size()) == Z_OK) {
      deflated.resize(room);
      packed = true;
    }
  }
  std::size_t total = packed ? deflated.size() + kPrDeflatedDataAt
                             : payload.size() + PrHeaderRec::kSize;
  std::size_t rounded = (total + kPrPadding - 1) / kPrPadding * kPrPadding;

  WireWriter w;
  PrPut(w, PrHeaderRec{kPrMarker, static_cast<std::uint32_t>(rounded),
                       packed ? (code | kPrCompressedBit) : code});
  if (packed) {
    w.u32(static_cast<std::uint32_t>(payload.size()));
    w.bytes(deflated.data(), deflated.size());
  } else {
    w.bytes(payload.data(), payload.size());
  }
  w.zeros(rounded - w.size());
  return w.take();
}

bool PrInflate(std::string_view payload, std::size_t cap, std::string& out) {
  WireReader r(payload);
  std::uint32_t stated = r.u32();
  if (!r.ok() || stated > cap) return false;
  out.assign(stated, '\0');
  uLongf got = stated;
  uLong used = r.remaining();
  // uncompress stops at the end of the stream, so the zero padding after it does no harm.
  int rc = ::uncompress2(reinterpret_cast<Bytef*>(out.data()), &got, r.here(), &used);
  if (rc != Z_OK) return false;
  out.resize(got);
  return true;
}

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

void PrPut(WireWriter& w, const PrHeaderRec& h) {
  w.u32(h.Ident);
  w.u32(h.Length);
  w.u32(h.Msg);
}
bool PrGet(WireReader& r, PrHeaderRec& h) {
  h.Ident = r.u32();
  h.Length = r.u32();
  h.Msg = r.u32();
  return r.ok();
}

// ---- Log-on -------------------------------------------------------------------------------

void PrPut(WireWriter& w, const PrCl_IdentRec& rec) {
  using R = PrCl_IdentRec;
  std::size_t s = w.size();
  for (std::uint32_t word : rec.UUID) w.u32(word);
  at(w, s, R::kClientKey);
  w.bytes(rec.ClientKey, sizeof rec.ClientKey);
  at(w, s, R::kNick);
  putText(w, rec.Nick);
  at(w, s, R::kVoice);
  w.s16(rec.Voice);
  at(w, s, R::kFaceColor);
  w.u32(rec.FaceColor);
  at(w, s, R::kFaceNum);
  w.u16(rec.FaceNum);
  at(w, s, R::kRoomNum);
  w.s16(rec.RoomNum);
  at(w, s, R::kCapabilities);
  w.u16(rec.Capabilities);
  at(w, s, R::kAuthName);
  putText(w, rec.AuthName);
  at(w, s, R::kAuthPass);
  putText(w, rec.AuthPass);
  ends(w, s, R::kSize);
}
bool PrGet(WireReader& r, PrCl_IdentRec& rec) {
  using R = PrCl_IdentRec;
  std::size_t s = r.pos();
  for (std::uint32_t& word : rec.UUID) word = r.u32();
  r.seek(s + R::kClientKey);
  r.bytes(rec.ClientKey, sizeof rec.ClientKey);
  r.seek(s + R::kNick);
  r.text(rec.Nick, kCStr32Size);
  r.seek(s + R::kVoice);
  rec.Voice = r.s16();
  r.seek(s + R::kFaceColor);
  rec.FaceColor = r.u32();
  r.seek(s + R::kFaceNum);
  rec.FaceNum = r.u16();
  r.seek(s + R::kRoomNum);
  rec.RoomNum = r.s16();
  r.seek(s + R::kCapabilities);
  rec.Capabilities = r.u16();
  r.seek(s + R::kAuthName);
  r.text(rec.AuthName, kCStr32Size);
  r.seek(s + R::kAuthPass);
  r.text(rec.AuthPass, kCStr32Size);
  return finish(r, s, R::kSize);
}

void PrPut(WireWriter& w, const PrSv_KillMsgRec& rec) { w.u16(rec.why); }
bool PrGet(WireReader& r, PrSv_KillMsgRec& rec) {
  rec.why = r.u16();
  return r.ok();
}

// ---- Chat ---------------------------------------------------------------------------------

void PrPut(WireWriter& w, const PrSv_TalkRec& rec) {
  w.u32(rec.ID);
  w.pstring(rec.chat);
}
bool PrGet(WireReader& r, PrSv_TalkRec& rec) {
  rec.ID = r.u32();
  rec.chat = r.pstring();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_CrsRmTlkRec& rec) {
  w.u32(rec.ID);
  w.u32(rec.color);
  putText(w, rec.name);
  w.pstring(rec.chat);
}
bool PrGet(WireReader& r, PrSv_CrsRmTlkRec& rec) {
  rec.ID = r.u32();
  rec.color = r.u32();
  r.text(rec.name, kCStr32Size);
  rec.chat = r.pstring();
  return r.ok();
}

void PrPut(WireWriter& w, const PrCl_WsprRec& rec) {
  w.s16(static_cast<std::int16_t>(rec.users.size()));
  w.zeros(2);
  for (std::uint32_t u : rec.users) w.u32(u);
  w.pstring(rec.chat);
}
bool PrGet(WireReader& r, PrCl_WsprRec& rec) {
  rec.numTargets = r.s16();
  r.skip(2);
  rec.chat.clear();
  if (!getRefs(r, rec.numTargets, rec.users)) return false;
  rec.chat = r.pstring();
  return r.ok();
}

// ---- Movement and appearance ---------------------------------------------------------------

void PrPut(WireWriter& w, const PrCl_MoveRec& rec) {
  w.s16(rec.horz);
  w.s16(rec.vert);
}
bool PrGet(WireReader& r, PrCl_MoveRec& rec) {
  rec.horz = r.s16();
  rec.vert = r.s16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_UserPosRec& rec) {
  w.u32(rec.ID);
  w.s16(rec.horz);
  w.s16(rec.vert);
}
bool PrGet(WireReader& r, PrSv_UserPosRec& rec) {
  rec.ID = r.u32();
  rec.horz = r.s16();
  rec.vert = r.s16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_UserFace& rec) {
  w.u32(rec.ID);
  w.u16(rec.FaceData);
  w.zeros(2);
}
bool PrGet(WireReader& r, PrSv_UserFace& rec) {
  std::size_t s = r.pos();
  rec.ID = r.u32();
  rec.FaceData = r.u16();
  return finish(r, s, PrSv_UserFace::kSize);
}

void PrPut(WireWriter& w, const PrSv_UserRGBFace& rec) {
  w.u32(rec.ID);
  w.u32(rec.FaceData);
}
bool PrGet(WireReader& r, PrSv_UserRGBFace& rec) {
  rec.ID = r.u32();
  rec.FaceData = r.u32();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_ImgFaceRec& rec) {
  w.u32(rec.ID);
  w.cstring(rec.URL);
}
bool PrGet(WireReader& r, PrSv_ImgFaceRec& rec) {
  rec.ID = r.u32();
  rec.URL = r.cstring();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_UserVceRec& rec) {
  w.u32(rec.ID);
  w.s16(rec.Voice);
  w.zeros(2);
}
bool PrGet(WireReader& r, PrSv_UserVceRec& rec) {
  std::size_t s = r.pos();
  rec.ID = r.u32();
  rec.Voice = r.s16();
  return finish(r, s, PrSv_UserVceRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_UserBdgRec& rec) {
  w.u32(rec.ID);
  w.u8(rec.BadgeOn);
  w.zeros(3);
}
bool PrGet(WireReader& r, PrSv_UserBdgRec& rec) {
  std::size_t s = r.pos();
  rec.ID = r.u32();
  rec.BadgeOn = r.u8();
  return finish(r, s, PrSv_UserBdgRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_RoomOccRec& rec) {
  using R = PrSv_RoomOccRec;
  std::size_t s = w.size();
  w.u32(rec.ID);
  w.s16(rec.HorzPos);
  w.s16(rec.VertPos);
  putText(w, rec.Name);
  at(w, s, R::kOptions);
  w.u32(rec.Options);
  w.s16(rec.Voice);
  at(w, s, R::kFaceColor);
  w.u32(rec.FaceColor);
  w.s16(rec.FaceNumber);
  ends(w, s, R::kSize);
}
bool PrGet(WireReader& r, PrSv_RoomOccRec& rec) {
  using R = PrSv_RoomOccRec;
  std::size_t s = r.pos();
  rec.ID = r.u32();
  rec.HorzPos = r.s16();
  rec.VertPos = r.s16();
  r.text(rec.Name, kCStr32Size);
  r.seek(s + R::kOptions);
  rec.Options = r.u32();
  rec.Voice = r.s16();
  r.seek(s + R::kFaceColor);
  rec.FaceColor = r.u32();
  rec.FaceNumber = r.s16();
  return finish(r, s, R::kSize);
}

void PrPut(WireWriter& w, const PrSv_RoomOcLstRec& rec) {
  w.s16(static_cast<std::int16_t>(rec.occupants.size()));
  w.u16(0);
  putList(w, rec.occupants);
}
bool PrGet(WireReader& r, PrSv_RoomOcLstRec& rec) {
  std::int16_t n = r.s16();
  r.skip(2);
  return getList(r, n, rec.occupants) && r.ok();
}

// ---- Data ---------------------------------------------------------------------------------

void PrPut(WireWriter& w, const PrCl_DataRec& rec) {
  w.bytes(rec.ID, sizeof rec.ID);
  w.u8(rec.global);
  w.zeros(1);
  w.s16(rec.numTargets);
  w.u32(static_cast<std::uint32_t>(rec.data.size()));
  for (std::uint32_t u : rec.users) w.u32(u);
  w.bytes(rec.data.data(), rec.data.size());
}
bool PrGet(WireReader& r, PrCl_DataRec& rec) {
  r.bytes(rec.ID, sizeof rec.ID);
  rec.global = r.u8();
  r.skip(1);
  rec.numTargets = r.s16();
  std::uint32_t dataLen = r.u32();
  rec.data.clear();
  if (!getRefs(r, std::max<long>(rec.numTargets, 0), rec.users)) return false;
  if (dataLen > r.remaining()) return false;
  rec.data.assign(reinterpret_cast<const char*>(r.here()), dataLen);
  r.skip(dataLen);
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_DataRec& rec) {
  bool ended = false;
  for (std::uint8_t b : rec.ID) {
    ended = ended || b == 0;
    w.u8(ended ? 0 : b);
  }
  w.u32(rec.user);
  w.u32(static_cast<std::uint32_t>(rec.data.size()));
  w.bytes(rec.data.data(), rec.data.size());
}
bool PrGet(WireReader& r, PrSv_DataRec& rec) {
  r.bytes(rec.ID, sizeof rec.ID);
  rec.user = r.u32();
  std::uint32_t dataLen = r.u32();
  std::size_t have = std::min<std::size_t>(dataLen, r.remaining());
  rec.data.assign(reinterpret_cast<const char*>(r.here()), have);
  r.skip(dataLen);
  return r.ok();
}

// ---- User list, group, rating ---------------------------------------------------------------

void PrPut(WireWriter& w, const PrSv_UserLstInfoRec& rec) {
  std::size_t s = w.size();
  w.u32(rec.ID);
  putText(w, rec.name);
  at(w, s, PrSv_UserLstInfoRec::kRoomNum);
  w.u16(rec.roomNum);
}
bool PrGet(WireReader& r, PrSv_UserLstInfoRec& rec) {
  std::size_t s = r.pos();
  rec.ID = r.u32();
  r.text(rec.name, kCStr32Size);
  r.seek(s + PrSv_UserLstInfoRec::kRoomNum);
  rec.roomNum = r.u16();
  return finish(r, s, PrSv_UserLstInfoRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_UserListRec& rec) {
  w.u32(static_cast<std::uint32_t>(rec.users.size()));
  putList(w, rec.users);
}
bool PrGet(WireReader& r, PrSv_UserListRec& rec) {
  std::uint32_t n = r.u32();
  return r.ok() && getList(r, static_cast<long>(std::min<std::uint32_t>(n, 0x7fffffff)),
                           rec.users);
}

void PrPut(WireWriter& w, const PrSv_UsrGrpRec& rec) {
  w.u16(rec.rank);
  putText(w, rec.name);
  w.zeros(1);
}
bool PrGet(WireReader& r, PrSv_UsrGrpRec& rec) {
  std::size_t s = r.pos();
  rec.rank = r.u16();
  r.text(rec.name, kCStr32Size);
  return finish(r, s, PrSv_UsrGrpRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_RatingRec& rec) {
  w.s16(rec.nudity);
  w.s16(rec.sex);
  w.s16(rec.language);
  w.s16(rec.violence);
}
bool PrGet(WireReader& r, PrSv_RatingRec& rec) {
  rec.nudity = r.s16();
  rec.sex = r.s16();
  rec.language = r.s16();
  rec.violence = r.s16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrCl_RatingRec& rec) {
  w.u8(rec.active);
  w.zeros(1);
  w.s16(rec.nudity);
  w.s16(rec.sex);
  w.s16(rec.language);
  w.s16(rec.violence);
}
bool PrGet(WireReader& r, PrCl_RatingRec& rec) {
  rec.active = r.u8();
  r.skip(1);
  rec.nudity = r.s16();
  rec.sex = r.s16();
  rec.language = r.s16();
  rec.violence = r.s16();
  return r.ok();
}

// ---- Groups, authenticated users, mask titles -------------------------------------------------

void PrPut(WireWriter& w, const PrGrpRec& rec) { PrPutGroup(w, rec); }
bool PrGet(WireReader& r, PrGrpRec& rec) { return PrGetGroup(r, rec); }

void PrPut(WireWriter& w, const PrSv_GrpLstRec& rec) {
  w.u8(rec.canCreate);
  w.zeros(1);
  w.u16(static_cast<std::uint16_t>(rec.groups.size()));
  putList(w, rec.groups);
}
bool PrGet(WireReader& r, PrSv_GrpLstRec& rec) {
  rec.canCreate = r.u8();
  r.skip(1);
  std::uint16_t n = r.u16();
  return r.ok() && getList(r, n, rec.groups);
}

void PrPut(WireWriter& w, const PrCl_GrpLstRec& rec) {
  w.u16(rec.numGroups);
  w.zeros(2);
  putList(w, rec.groups);
}
bool PrGet(WireReader& r, PrCl_GrpLstRec& rec) {
  rec.numGroups = r.u16();
  r.skip(2);
  return r.ok() && getList(r, rec.numGroups, rec.groups);
}

void PrPut(WireWriter& w, const PrSv_AuthRec& rec) {
  putText(w, rec.name);
  putText(w, rec.password);
  w.s16(rec.group);
  w.s16(rec.entryNum);
}
bool PrGet(WireReader& r, PrSv_AuthRec& rec) {
  r.text(rec.name, kCStr32Size);
  r.text(rec.password, kCStr32Size);
  rec.group = r.s16();
  rec.entryNum = r.s16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrSv_AuthLstRec& rec) {
  w.u16(static_cast<std::uint16_t>(rec.auths.size()));
  putList(w, rec.auths);
}
bool PrGet(WireReader& r, PrSv_AuthLstRec& rec) {
  std::uint16_t n = r.u16();
  return r.ok() && getList(r, n, rec.auths);
}

void PrPut(WireWriter& w, const PrCl_AuthRec& rec) {
  putText(w, rec.name);
  putText(w, rec.password);
  w.u8(rec.passChngd);
  w.zeros(1);
  w.s16(rec.group);
}
bool PrGet(WireReader& r, PrCl_AuthRec& rec) {
  r.text(rec.name, kCStr32Size);
  r.text(rec.password, kCStr32Size);
  rec.passChngd = r.u8();
  r.skip(1);
  rec.group = r.s16();
  return r.ok();
}

void PrPut(WireWriter& w, const PrCl_AuthLstRec& rec) {
  w.u16(rec.numAuths);
  putList(w, rec.auths);
}
bool PrGet(WireReader& r, PrCl_AuthLstRec& rec) {
  rec.numAuths = r.u16();
  return r.ok() && getList(r, rec.numAuths, rec.auths);
}

void PrPut(WireWriter& w, const PrSv_MskRec& rec) {
  std::size_t s = w.size();
  putText(w, rec.name);
  at(w, s, PrSv_MskRec::kMask);
  w.u32(rec.mask);
}
bool PrGet(WireReader& r, PrSv_MskRec& rec) {
  std::size_t s = r.pos();
  r.text(rec.name, kCStr32Size);
  r.seek(s + PrSv_MskRec::kMask);
  rec.mask = r.u32();
  return finish(r, s, PrSv_MskRec::kSize);
}

void PrPut(WireWriter& w, const PrSv_MskLstRec& rec) {
  w.u16(static_cast<std::uint16_t>(rec.masks.size()));
  w.zeros(2);
  putList(w, rec.masks);
}
bool PrGet(WireReader& r, PrSv_MskLstRec& rec) {
  std::uint16_t n = r.u16();
  r.skip(2);
  return r.ok() && getList(r, n, rec.masks);
}
