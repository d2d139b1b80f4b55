// The client protocol: message codes, the 12-byte frame header and the payload records of
// log-on, chat, movement, appearance, data, user lists, groups, authenticated users and
// sounds. Each record's layout is listed once, field by field at the offsets below, in
// protocol.cc; nothing is ever copied as a struct. Server and clients share this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "common/record_io.h"
#include "common/wire.h"

using CStr32 = FixedText<33>;
inline constexpr std::size_t kCStr32Size = 33;

// A prop's identifier: 20 bytes, kept in the byte order clients send them and compared raw.
struct PrPropID {
  static constexpr std::size_t kSize = 20;
  std::uint8_t bytes[kSize] = {};

  // Word i (0..4) as a little-endian 32-bit value, the form the configuration file writes.
  std::uint32_t word(int i) const {
    const std::uint8_t* b = bytes + 4 * i;
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  }
  void setWord(int i, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }

  friend bool operator==(const PrPropID& a, const PrPropID& b) {
    return std::memcmp(a.bytes, b.bytes, kSize) == 0;
  }
};

// A four-character code packed big-endian, so "Talk" travels as the bytes T, a, l, k.
constexpr std::uint32_t PrCode(const char (&c)[5]) {
  return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
         (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}
// The code as its four characters (non-printing bytes shown as '?'), for logs and clients.
std::string PrCodeText(std::uint32_t code);

// Message codes. Both directions share a code where one code serves both ways.
inline constexpr std::uint32_t Msg_Idn2 = PrCode("Idn2");
inline constexpr std::uint32_t Msg_Kill = PrCode("Kill");
inline constexpr std::uint32_t Msg_Ping = PrCode("Ping");
inline constexpr std::uint32_t Msg_UAre = PrCode("UAre");
inline constexpr std::uint32_t Msg_Perm = PrCode("Perm");
inline constexpr std::uint32_t Msg_Grup = PrCode("Grup");
inline constexpr std::uint32_t Msg_PUrl = PrCode("PUrl");
inline constexpr std::uint32_t Msg_BUrl = PrCode("BUrl");
inline constexpr std::uint32_t Msg_SNme = PrCode("SNme");
inline constexpr std::uint32_t Msg_SvCp = PrCode("SvCp");
inline constexpr std::uint32_t Msg_UsCt = PrCode("UsCt");
inline constexpr std::uint32_t Msg_Rtng = PrCode("Rtng");
inline constexpr std::uint32_t Msg_Ulls = PrCode("Ulls");
inline constexpr std::uint32_t Msg_UlSt = PrCode("UlSt");
inline constexpr std::uint32_t Msg_UlUd = PrCode("UlUd");
inline constexpr std::uint32_t Msg_Talk = PrCode("Talk");
inline constexpr std::uint32_t Msg_xTlk = PrCode("xTlk");
inline constexpr std::uint32_t Msg_CrTk = PrCode("CrTk");
inline constexpr std::uint32_t Msg_RmMs = PrCode("RmMs");
inline constexpr std::uint32_t Msg_LMsg = PrCode("LMsg");
inline constexpr std::uint32_t Msg_UsMv = PrCode("UsMv");
inline constexpr std::uint32_t Msg_FNum = PrCode("FNum");
inline constexpr std::uint32_t Msg_FRGB = PrCode("FRGB");
inline constexpr std::uint32_t Msg_FImg = PrCode("FImg");
inline constexpr std::uint32_t Msg_Voic = PrCode("Voic");
inline constexpr std::uint32_t Msg_Badg = PrCode("Badg");
inline constexpr std::uint32_t Msg_Name = PrCode("Name");
inline constexpr std::uint32_t Msg_Data = PrCode("Data");
inline constexpr std::uint32_t Msg_RmRq = PrCode("RmRq");
inline constexpr std::uint32_t Msg_Rmls = PrCode("Rmls");
inline constexpr std::uint32_t Msg_RlSt = PrCode("RlSt");
inline constexpr std::uint32_t Msg_RlUd = PrCode("RlUd");
inline constexpr std::uint32_t Msg_RmNm = PrCode("RmNm");
inline constexpr std::uint32_t Msg_Room = PrCode("Room");
inline constexpr std::uint32_t Msg_RmOc = PrCode("RmOc");
inline constexpr std::uint32_t Msg_RmEn = PrCode("RmEn");
inline constexpr std::uint32_t Msg_RmLv = PrCode("RmLv");
inline constexpr std::uint32_t Msg_RmIn = PrCode("RmIn");
inline constexpr std::uint32_t Msg_ARmI = PrCode("ARmI");
inline constexpr std::uint32_t Msg_CrRm = PrCode("CrRm");
inline constexpr std::uint32_t Msg_UpRm = PrCode("UpRm");
inline constexpr std::uint32_t Msg_REIn = PrCode("REIn");
inline constexpr std::uint32_t Msg_RmLk = PrCode("RmLk");
inline constexpr std::uint32_t Msg_SpSt = PrCode("SpSt");
inline constexpr std::uint32_t Msg_LpLs = PrCode("LpLs");
inline constexpr std::uint32_t Msg_LPrp = PrCode("LPrp");
inline constexpr std::uint32_t Msg_MLPr = PrCode("MLPr");
inline constexpr std::uint32_t Msg_DlPr = PrCode("DlPr");
inline constexpr std::uint32_t Msg_Plst = PrCode("Plst");
inline constexpr std::uint32_t Msg_RPrp = PrCode("RPrp");
inline constexpr std::uint32_t Msg_PDta = PrCode("PDta");
inline constexpr std::uint32_t Msg_PAvl = PrCode("PAvl");
inline constexpr std::uint32_t Msg_GPrp = PrCode("GPrp");
inline constexpr std::uint32_t Msg_auth = PrCode("auth");
inline constexpr std::uint32_t Msg_AuLs = PrCode("AuLs");
inline constexpr std::uint32_t Msg_GrLs = PrCode("GrLs");
inline constexpr std::uint32_t Msg_CmLs = PrCode("CmLs");
inline constexpr std::uint32_t Msg_PrLs = PrCode("PrLs");
inline constexpr std::uint32_t Msg_REAu = PrCode("REAu");
inline constexpr std::uint32_t Msg_REGl = PrCode("REGl");
inline constexpr std::uint32_t Msg_RECm = PrCode("RECm");
inline constexpr std::uint32_t Msg_REPm = PrCode("REPm");
inline constexpr std::uint32_t Msg_BnLs = PrCode("BnLs");
inline constexpr std::uint32_t Msg_REBl = PrCode("REBl");
inline constexpr std::uint32_t Msg_SdLs = PrCode("SdLs");
inline constexpr std::uint32_t Msg_DrIn = PrCode("DrIn");
inline constexpr std::uint32_t Msg_REDI = PrCode("REDI");
inline constexpr std::uint32_t Msg_Post = PrCode("Post");
inline constexpr std::uint32_t Msg_sUpl = PrCode("sUpl");
inline constexpr std::uint32_t Msg_fSeg = PrCode("fSeg");
inline constexpr std::uint32_t Msg_FAck = PrCode("FAck");
inline constexpr std::uint32_t Msg_FChn = PrCode("FChn");

// ---- Framing -----------------------------------------------------------------------------

// The frame marker "KvTx" that starts every message in both directions.
inline constexpr std::uint32_t kPrMarker = PrCode("KvTx");
// Bit 31 of `Msg`: the payload is compressed.
inline constexpr std::uint32_t kPrCompressedBit = 0x80000000u;
// Payloads longer than this go compressed to users who accept it.
inline constexpr std::size_t kPrCompressAbove = 1500;
// Messages are padded with zeros to a multiple of this.
inline constexpr std::size_t kPrPadding = 16;
// Capability bits of the identity record.
inline constexpr std::uint16_t kPrCapCompress = 0x0001;
inline constexpr std::uint16_t kPrCapWebClient = 0x0002;

struct PrHeaderRec {
  static constexpr std::size_t kIdent = 0, kLength = 4, kMsg = 8, kSize = 12;
  std::uint32_t Ident = 0;
  std::uint32_t Length = 0;  // whole message, header included
  std::uint32_t Msg = 0;     // code; bit 31 = compressed
};

// A compressed payload: the inflated size, then the zlib stream (offsets within the message).
inline constexpr std::size_t kPrInflatedSizeAt = 12;
inline constexpr std::size_t kPrDeflatedDataAt = 16;

// Builds one message as it goes on the wire: header, payload, zeros up to a multiple of 16.
// With `compress`, the payload is deflated into a buffer of dataLen x 1.002 + 12 bytes; when
// that fails the message goes plain.
std::string PrBuildMessage(std::uint32_t code, std::string_view payload, bool compress);

// Inflates a compressed payload (the bytes after the header: size word, then the stream).
// False when the stated size is above `cap`, or the stream is bad or inflates past its size.
bool PrInflate(std::string_view payload, std::size_t cap, std::string& out);

// ---- Records ----------------------------------------------------------------------------
// PrPut appends a record to a writer; PrGet reads one at the reader's position and returns
// whether every byte of it was present (missing bytes read as zeros). Both work in either byte
// order (record_io.h); the wire's is network order.

// Identity record, payload of "Idn2". A short payload reads as if zero-filled.
struct PrCl_IdentRec {
  static constexpr std::size_t kUUID = 0, kClientKey = 16, kNick = 32, kVoice = 66,
                               kFaceColor = 68, kFaceNum = 72, kSpare = 74, kRoomNum = 104,
                               kCapabilities = 106, kSpareWord = 108, kAuthName = 110,
                               kAuthPass = 143, kSize = 176;
  std::uint32_t UUID[4] = {};
  std::uint8_t ClientKey[16] = {};  // the server reads it as a PrClientKeyRec
  CStr32 Nick;
  std::int16_t Voice = 0;
  std::uint32_t FaceColor = 0;
  std::uint16_t FaceNum = 0;
  std::int16_t RoomNum = 0;
  std::uint16_t Capabilities = 0;
  CStr32 AuthName;
  CStr32 AuthPass;
};

// The identity's ClientKey as the server reads it: the key hash, then a signed flag byte.
struct PrClientKeyRec {
  static constexpr std::size_t kKeyHash = 0, kFlag = 4, kSize = 16;
  std::uint32_t keyHash = 0;
  std::int8_t flag = 0;

  // The flag byte sign-extended to 32 bits, as the server keeps it.
  std::uint32_t flagWord() const { return static_cast<std::uint32_t>(std::int32_t{flag}); }
};
// The key record of an identity's ClientKey bytes, and the bytes of a key record.
PrClientKeyRec PrClientKey(const PrCl_IdentRec& id);
void PrSetClientKey(PrCl_IdentRec& id, const PrClientKeyRec& key);

struct PrSv_KillMsgRec {
  static constexpr std::size_t kWhy = 0, kSize = 2;
  std::uint16_t why = 0;
};

// "Talk" and "xTlk" from the server: speaker (0 = the server) and a counted string.
struct PrSv_TalkRec {
  static constexpr std::size_t kID = 0, kChat = 4;
  std::uint32_t ID = 0;
  std::string chat;
};

struct PrSv_CrsRmTlkRec {
  static constexpr std::size_t kID = 0, kColor = 4, kName = 8, kChat = 41;
  std::uint32_t ID = 0;
  std::uint32_t color = 0;
  CStr32 name;
  std::string chat;
};

// Client "xTlk". A negative count, or one larger than the bytes hold, fails to read.
struct PrCl_WsprRec {
  static constexpr std::size_t kNumTargets = 0, kUsers = 4;
  std::int16_t numTargets = 0;
  std::vector<std::uint32_t> users;
  std::string chat;
};

struct PrCl_MoveRec {
  static constexpr std::size_t kHorz = 0, kVert = 2, kSize = 4;
  std::int16_t horz = 0, vert = 0;
};

struct PrSv_UserPosRec {
  static constexpr std::size_t kID = 0, kHorz = 4, kVert = 6, kSize = 8;
  std::uint32_t ID = 0;
  std::int16_t horz = 0, vert = 0;
};

struct PrSv_UserFace {
  static constexpr std::size_t kID = 0, kFaceData = 4, kSize = 8;
  std::uint32_t ID = 0;
  std::uint16_t FaceData = 0;
};

struct PrSv_UserRGBFace {
  static constexpr std::size_t kID = 0, kFaceData = 4, kSize = 8;
  std::uint32_t ID = 0;
  std::uint32_t FaceData = 0;
};

struct PrSv_ImgFaceRec {
  static constexpr std::size_t kID = 0, kURL = 4;
  std::uint32_t ID = 0;
  std::string URL;
};

struct PrSv_UserVceRec {
  static constexpr std::size_t kID = 0, kVoice = 4, kSize = 8;
  std::uint32_t ID = 0;
  std::int16_t Voice = 0;
};

struct PrSv_UserBdgRec {
  static constexpr std::size_t kID = 0, kBadgeOn = 4, kSize = 8;
  std::uint32_t ID = 0;
  std::uint8_t BadgeOn = 0;
};

// One occupant; also the payload of server "Name" (only ID, position and Name meaningful).
struct PrSv_RoomOccRec {
  static constexpr std::size_t kID = 0, kHorzPos = 4, kVertPos = 6, kName = 8, kFiller = 41,
                               kOptions = 44, kVoice = 48, kFaceColor = 52, kFaceNumber = 56,
                               kSize = 60;
  std::uint32_t ID = 0;
  std::int16_t HorzPos = 0, VertPos = 0;
  CStr32 Name;
  std::uint32_t Options = 0;
  std::int16_t Voice = 0;
  std::uint32_t FaceColor = 0;
  std::int16_t FaceNumber = 0;
};

struct PrSv_RoomOcLstRec {
  static constexpr std::size_t kNumOccupants = 0, kFiller = 2, kOccupants = 4;
  std::vector<PrSv_RoomOccRec> occupants;  // NumOccupants = occupants.size()
};

// Client "Data". A negative count reads as no targets; a count or length larger than the
// bytes hold fails to read.
struct PrCl_DataRec {
  static constexpr std::size_t kID = 0, kGlobal = 16, kNumTargets = 18, kDataLen = 20,
                               kUsers = 24, kTagSize = 16;
  std::uint8_t ID[kTagSize] = {};
  std::uint8_t global = 0;
  std::int16_t numTargets = 0;
  std::vector<std::uint32_t> users;
  std::string data;  // dataLen = data.size()
};

// Server "Data": the tag is sent up to its first zero byte, zero-filled to 16 bytes.
struct PrSv_DataRec {
  static constexpr std::size_t kID = 0, kUser = 16, kDataLen = 20, kData = 24, kTagSize = 16;
  std::uint8_t ID[kTagSize] = {};
  std::uint32_t user = 0;
  std::string data;
};

struct PrSv_UserLstInfoRec {
  static constexpr std::size_t kID = 0, kName = 4, kRoomNum = 38, kSize = 40;
  std::uint32_t ID = 0;
  CStr32 name;
  std::uint16_t roomNum = 0;  // 0 = not shown
};

struct PrSv_UserListRec {
  static constexpr std::size_t kNumUsers = 0, kUsers = 4;
  std::vector<PrSv_UserLstInfoRec> users;
};

struct PrSv_UsrGrpRec {
  static constexpr std::size_t kRank = 0, kName = 2, kSize = 36;
  std::uint16_t rank = 0;
  CStr32 name;
};

struct PrSv_RatingRec {
  static constexpr std::size_t kNudity = 0, kSex = 2, kLanguage = 4, kViolence = 6, kSize = 8;
  std::int16_t nudity = 0, sex = 0, language = 0, violence = 0;
};

struct PrCl_RatingRec {
  static constexpr std::size_t kActive = 0, kNudity = 2, kSex = 4, kLanguage = 6,
                               kViolence = 8, kSize = 10;
  std::uint8_t active = 0;
  std::int16_t nudity = 0, sex = 0, language = 0, violence = 0;
};

// One group as "GrLs" carries it in both directions (same layout as the groups file).
struct PrGrpRec {
  static constexpr std::size_t kName = 0, kRank = 34, kPermissions = 36, kCmnds = 40,
                               kSize = 44;
  CStr32 name;
  std::uint16_t rank = 0;
  std::uint32_t permissions = 0;
  std::uint32_t cmnds = 0;
};
using PrSv_GrpRec = PrGrpRec;
using PrCl_GrpRec = PrGrpRec;

struct PrSv_GrpLstRec {
  static constexpr std::size_t kCanCreate = 0, kNumGroups = 2, kGroups = 4;
  std::uint8_t canCreate = 1;
  std::vector<PrSv_GrpRec> groups;
};

struct PrCl_GrpLstRec {
  static constexpr std::size_t kNumGroups = 0, kGroups = 4;
  std::uint16_t numGroups = 0;     // as sent
  std::vector<PrCl_GrpRec> groups; // the whole entries present, at most numGroups
};

struct PrSv_AuthRec {
  static constexpr std::size_t kName = 0, kPassword = 33, kGroup = 66, kEntryNum = 68,
                               kSize = 70;
  CStr32 name;
  CStr32 password;
  std::int16_t group = 0;
  std::int16_t entryNum = 0;
};

struct PrSv_AuthLstRec {
  static constexpr std::size_t kNumAuths = 0, kAuths = 2;
  std::vector<PrSv_AuthRec> auths;
};

struct PrCl_AuthRec {
  static constexpr std::size_t kName = 0, kPassword = 33, kPassChngd = 66, kGroup = 68,
                               kSize = 70;
  CStr32 name;
  CStr32 password;
  std::uint8_t passChngd = 0;  // non-zero: `password` is a new plain password
  std::int16_t group = 0;
};

struct PrCl_AuthLstRec {
  static constexpr std::size_t kNumAuths = 0, kAuths = 2;
  std::uint16_t numAuths = 0;
  std::vector<PrCl_AuthRec> auths;  // the whole entries present, at most numAuths
};

struct PrSv_MskRec {
  static constexpr std::size_t kName = 0, kMask = 36, kSize = 40;
  CStr32 name;
  std::uint32_t mask = 0;
};

// "CmLs" and "PrLs".
struct PrSv_MskLstRec {
  static constexpr std::size_t kNumMasks = 0, kMasks = 4;
  std::vector<PrSv_MskRec> masks;
};

// One sound, as the sound list carries it.
struct PrSndRec {
  static constexpr std::size_t kName = 0, kFile = 33, kSize = 66;
  CStr32 name;
  CStr32 file;  // in the media folder
};

// "SdLs", both ways: the count, the element size, the sounds. Entries are elmSize bytes apart,
// so a sender may append fields we skip; an element size below 66 or above 1024
// (kFieldsMaxStride) fails to read and yields no sounds. Written with an element size of 66.
struct PrSndLstRec {
  static constexpr std::size_t kNumSnds = 0, kElmSize = 4, kSnds = 8;
  std::vector<PrSndRec> snds;
};

// One ban record as "BnLs" carries it both ways (72 bytes).
struct PrBanRec {
  static constexpr std::size_t kName = 0, kUUID = 36, kRegHash = 52, kFlags = 68, kSize = 72;
  CStr32 name;
  std::uint32_t UUID[4] = {};
  std::uint32_t regHash[4] = {};
  std::uint32_t flags = 0;
};
using PrSv_BanRec = PrBanRec;
using PrCl_BanRec = PrBanRec;

// "BnLs" both ways: numBans, then the records. A count beyond the bytes reads only the whole
// records present (and fails).
struct PrBanLstRec {
  static constexpr std::size_t kNumBans = 0, kBans = 4;
  std::vector<PrBanRec> bans;
};
using PrSv_BanLstRec = PrBanLstRec;
using PrCl_BanLstRec = PrBanLstRec;

// The records described in protocol.cc.
#define VORDAD_PR_RECORDS(X) \
  X(PrHeaderRec)             \
  X(PrCl_IdentRec)           \
  X(PrClientKeyRec)          \
  X(PrSv_KillMsgRec)         \
  X(PrSv_TalkRec)            \
  X(PrSv_CrsRmTlkRec)        \
  X(PrCl_WsprRec)            \
  X(PrCl_MoveRec)            \
  X(PrSv_UserPosRec)         \
  X(PrSv_UserFace)           \
  X(PrSv_UserRGBFace)        \
  X(PrSv_ImgFaceRec)         \
  X(PrSv_UserVceRec)         \
  X(PrSv_UserBdgRec)         \
  X(PrSv_RoomOccRec)         \
  X(PrSv_RoomOcLstRec)       \
  X(PrCl_DataRec)            \
  X(PrSv_DataRec)            \
  X(PrSv_UserLstInfoRec)     \
  X(PrSv_UserListRec)        \
  X(PrSv_UsrGrpRec)          \
  X(PrSv_RatingRec)          \
  X(PrCl_RatingRec)          \
  X(PrGrpRec)                \
  X(PrSv_GrpLstRec)          \
  X(PrCl_GrpLstRec)          \
  X(PrSv_AuthRec)            \
  X(PrSv_AuthLstRec)         \
  X(PrCl_AuthRec)            \
  X(PrCl_AuthLstRec)         \
  X(PrSv_MskRec)             \
  X(PrSv_MskLstRec)          \
  X(PrSndRec)                \
  X(PrSndLstRec)             \
  X(PrBanRec)                \
  X(PrBanLstRec)
VORDAD_PR_RECORDS(VORDAD_FIELDS_DECLARE)

// A whole payload holding one record.
template <typename T>
std::string PrEncode(const T& rec) {
  WireWriter w;
  PrPut(w, rec);
  return w.take();
}
template <typename T>
bool PrDecode(std::string_view payload, T& rec) {
  WireReader r(payload);
  return PrGet(r, rec);
}

// Payloads that are a single value.
std::string PrEncodeU16(std::uint16_t v);
std::string PrEncodeU32(std::uint32_t v);
std::string PrEncodeCString(std::string_view s);   // characters and the terminating zero
std::string PrEncodePString(std::string_view s);   // counted string, cut to 255
