// Wire records of the client protocol: offsets and widths as clients see them, padding and
// compression of whole messages, and reads that never pass the bytes received.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "common/protocol.h"

namespace {

// Builds a byte string from ints, each cast to char, so values 128 to 255 land as single raw
// bytes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Reads four bytes at `at`, most significant first. Each char goes through uint8_t first so a high
// byte such as 0xCC does not sign-extend into the upper bits. The caller keeps at+3 inside the
// string.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}
// The same for two bytes. The cast to uint8_t again keeps a byte like 0xFF from turning negative
// before the shift.
std::uint16_t be16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>((std::uint8_t(s[at]) << 8) | std::uint8_t(s[at + 1]));
}

}  // namespace

// Each case pairs a payload size with the expected whole length: a 12-byte header plus the
// payload, rounded up to a multiple of 16. So 4 bytes gives 12+4=16 and stays 16, 5 gives 17 and
// becomes 32, and an empty payload still takes 16.
TEST(ProtocolFrame, HeaderIsMarkerLengthCodeBigEndianAndPaddedTo16) {
  struct Case {
    std::size_t payload;
    std::uint32_t length;
  } cases[] = {{0, 16}, {1, 16}, {4, 16}, {5, 32}, {20, 32}, {36, 48}, {4 + 16 * 3, 64}};
  for (const Case& c : cases) {
    // The compression flag is off here; the compressed tests pass true.
    std::string msg = PrBuildMessage(Msg_Talk, std::string(c.payload, 'x'), false);
    ASSERT_EQ(msg.size(), c.length) << c.payload;
    EXPECT_EQ(msg.substr(0, 4), "KvTx");
    EXPECT_EQ(be32(msg, 4), c.length);
    EXPECT_EQ(msg.substr(8, 4), "Talk");
    EXPECT_EQ(msg.substr(12, c.payload), std::string(c.payload, 'x'));
    // Everything after the payload up to the stated length must be zero bytes.
    EXPECT_EQ(msg.substr(12 + c.payload), std::string(c.length - 12 - c.payload, '\0'));
  }
}

// The payload repeats seven letters over 3000 bytes, so it compresses well and the whole message
// must come out shorter than the payload.
TEST(ProtocolFrame, CompressedMessageCarriesSizeAtTwelveAndInflatesBack) {
  std::string payload;
  for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<char>('a' + i % 7));
  std::string msg = PrBuildMessage(Msg_Data, payload, true);
  EXPECT_EQ(msg.size() % 16, 0u);
  EXPECT_EQ(be32(msg, 4), msg.size());
  // A compressed message keeps its code but sets the top bit of the code word.
  EXPECT_EQ(be32(msg, 8), Msg_Data | 0x80000000u);
  // Bytes 12 to 15 give the size before compression, so PrInflate is handed the body from offset
  // 12, size word included.
  EXPECT_EQ(be32(msg, 12), payload.size());
  EXPECT_LT(msg.size(), payload.size());

  std::string out;
  // The cap of 1 << 20 bytes is well above the 3000 the size word states.
  ASSERT_TRUE(PrInflate(std::string_view(msg).substr(12), 1 << 20, out));
  EXPECT_EQ(out, payload);
  // A cap below the stated size refuses before anything is inflated.
  EXPECT_FALSE(PrInflate(std::string_view(msg).substr(12), payload.size() - 1, out));
}

// Each bad body must be refused: cut to 10 bytes, a sound size word followed by junk, a size word
// lowered below what the stream yields, a size of 0xFFFFFFFF, and two bytes that cannot even hold
// the size word.
TEST(ProtocolFrame, BadCompressedPayloadsAreRefused) {
  std::string good(2000, 'z');
  std::string msg = PrBuildMessage(Msg_Talk, good, true);
  std::string body = msg.substr(12);
  std::string out;
  std::string truncated = body.substr(0, 10);
  std::string garbage = body.substr(0, 4) + std::string(40, '\x55');
  std::string understated = body;
  // 2000 needs only the low two bytes of the big-endian size word, so the top two are already
  // zero; setting bytes 2 and 3 to 0 and 10 makes the word read 10.
  understated[2] = 0, understated[3] = 10;  // says 10 bytes, inflates to 2000
  std::string claims4GiB = bytes({0xff, 0xff, 0xff, 0xff}) + body.substr(4);
  for (const std::string& bad : {truncated, garbage, understated, claims4GiB, std::string("ab")})
    EXPECT_FALSE(PrInflate(bad, 1 << 20, out));
}

// A 176-byte identity is laid out by hand, big-endian, then decoded field by field. The UUID words
// start at 0, the client key at 16, and the nick at 32. The voice is at 66, the face colour at 68
// and the face number at 72. The room is at 104, the capabilities at 106, the auth name at 110 and
// the password at 143.
TEST(ProtocolRecords, IdentityRecordOffsets) {
  std::string raw(176, '\0');
  // Writes most significant byte first: the shift 24-8i gives 24, 16, 8 and 0 for i from 0 to 3.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) raw[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(0, 0x01020304);
  put32(12, 0xA0B0C0D0);
  put32(16, 0xDEADBEEF);
  // Byte 20 is the client key's fifth byte, so it shows up as ClientKey[4]. ClientKey[0] is the
  // first byte that put32(16, ...) wrote.
  raw[20] = static_cast<char>(0x80);
  raw.replace(32, 5, "Alice");
  raw[66] = static_cast<char>(0xFF), raw[67] = static_cast<char>(0xFE);  // voice -2
  put32(68, 0x00112233);
  raw[72] = 0x01, raw[73] = 0x02;
  // The room number is 0x0065, that is 101.
  raw[104] = 0x00, raw[105] = 0x65;
  raw[106] = 0x00, raw[107] = 0x03;
  raw.replace(110, 4, "boss");
  raw.replace(143, 6, "secret");

  PrCl_IdentRec id;
  ASSERT_TRUE(PrDecode(raw, id));
  EXPECT_EQ(id.UUID[0], 0x01020304u);
  EXPECT_EQ(id.UUID[3], 0xA0B0C0D0u);
  EXPECT_EQ(id.ClientKey[0], 0xDE);
  EXPECT_EQ(id.ClientKey[4], 0x80);
  EXPECT_EQ(id.Nick, "Alice");
  EXPECT_EQ(id.Voice, -2);
  EXPECT_EQ(id.FaceColor, 0x00112233u);
  EXPECT_EQ(id.FaceNum, 0x0102);
  EXPECT_EQ(id.RoomNum, 101);
  EXPECT_EQ(id.Capabilities, 3);
  EXPECT_EQ(id.AuthName, "boss");
  EXPECT_EQ(id.AuthPass, "secret");
  // Encoding the decoded record must give back the exact 176 bytes, so every byte the test left
  // unset must encode as zero.
  EXPECT_EQ(PrEncode(id), raw);
}

TEST(ProtocolRecords, ShortIdentityReadsZeroFilled) {
  PrCl_IdentRec full;
  full.UUID[3] = 9;
  full.Nick = "Bob";
  full.FaceColor = 0x123456;
  full.AuthName = "x";
  std::string raw = PrEncode(full);
  PrCl_IdentRec id;
  // Forty bytes cover the UUID and the first 8 bytes of the nick field from 32, enough for a short
  // nick and its terminator. Decoding reports failure but keeps what arrived and zero-fills the
  // rest.
  EXPECT_FALSE(PrDecode(std::string_view(raw).substr(0, 40), id));
  EXPECT_EQ(id.UUID[3], 9u);
  EXPECT_EQ(id.Nick, "Bob");  // 8 of its 33 bytes arrived
  EXPECT_EQ(id.FaceColor, 0u);
  EXPECT_TRUE(id.AuthName.empty());
  // A nick field without a terminator is cut to 32 characters.
  raw.replace(32, 33, std::string(33, 'n'));
  // The 33-byte nick field now holds no zero byte; decoding still succeeds and keeps 32
  // characters.
  ASSERT_TRUE(PrDecode(raw, id));
  EXPECT_EQ(id.Nick.size(), 32u);
}

// Each small record is compared byte for byte with its expected big-endian encoding. Negative
// values show as two's complement; for example, -1 becomes ff ff.
TEST(ProtocolRecords, FixedSmallRecords) {
  struct Case {
    const char* what;
    std::string encoded, expected;
  } cases[] = {
      {"Kill", PrEncode(PrSv_KillMsgRec{3}), bytes({0, 3})},
      {"UsMv", PrEncode(PrSv_UserPosRec{0x01020304, -1, 300}),
       bytes({1, 2, 3, 4, 0xff, 0xff, 0x01, 0x2c})},
      {"FNum", PrEncode(PrSv_UserFace{7, 0xABCD}), bytes({0, 0, 0, 7, 0xAB, 0xCD, 0, 0})},
      {"FRGB", PrEncode(PrSv_UserRGBFace{7, 0xCCCC00}), bytes({0, 0, 0, 7, 0, 0xCC, 0xCC, 0})},
      {"Voic", PrEncode(PrSv_UserVceRec{7, -3}), bytes({0, 0, 0, 7, 0xff, 0xfd, 0, 0})},
      {"Badg", PrEncode(PrSv_UserBdgRec{7, 1}), bytes({0, 0, 0, 7, 1, 0, 0, 0})},
      {"Rtng out", PrEncode(PrSv_RatingRec{1, 2, 3, 4}), bytes({0, 1, 0, 2, 0, 3, 0, 4})},
      {"Rtng in", PrEncode(PrCl_RatingRec{1, 5, 6, 7, 8}), bytes({1, 0, 0, 5, 0, 6, 0, 7, 0, 8})},
      {"client UsMv", PrEncode(PrCl_MoveRec{10, -10}), bytes({0, 10, 0xff, 0xf6})},
  };
  // Each case is tagged by its `what` name so a failure names the record.
  for (const Case& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.what;

  PrCl_RatingRec rating;
  // The second byte is 9 here where encoding writes 0, yet decoding gives the same fields: that
  // byte is not read into any field.
  ASSERT_TRUE(PrDecode(bytes({1, 9, 0, 5, 0, 6, 0, 7, 0, 8}), rating));
  EXPECT_EQ(rating.active, 1);
  EXPECT_EQ(rating.violence, 8);
  // Four bytes fall short of the ten this record takes, so decoding fails.
  EXPECT_FALSE(PrDecode(bytes({1, 0, 0, 5}), rating));
}

TEST(ProtocolRecords, TalkAndCrossRoomTalk) {
  // Four bytes for the first field, one length byte, then the text without a terminator, so five
  // bytes plus the text.
  std::string talk = PrEncode(PrSv_TalkRec{0, "hello"});
  EXPECT_EQ(talk, bytes({0, 0, 0, 0, 5}) + "hello");  // 5 + n bytes

  PrSv_CrsRmTlkRec cr;
  cr.ID = 0x11223344;
  cr.color = 0xCCCC00;
  cr.name = "Ann";
  cr.chat = "hi";
  std::string raw = PrEncode(cr);
  // A 42-byte fixed part, then the chat text. The colour is at 4 and the name from 8,
  // zero-terminated. Byte 41 holds the chat length.
  ASSERT_EQ(raw.size(), 42u + 2);
  EXPECT_EQ(be32(raw, 4), 0xCCCC00u);
  EXPECT_EQ(raw.substr(8, 4), std::string("Ann\0", 4));
  EXPECT_EQ(raw[41], 2);
  EXPECT_EQ(raw.substr(42), "hi");
}

TEST(ProtocolRecords, WhisperTargetsAreCheckedAgainstTheBytes) {
  PrCl_WsprRec w;
  w.users = {5, 6};
  w.chat = "psst";
  std::string raw = PrEncode(w);
  // Two targets take 8 bytes, between a 4-byte head and 5 bytes for the four-letter chat.
  EXPECT_EQ(raw.size(), 4u + 8 + 5);
  PrCl_WsprRec back;
  ASSERT_TRUE(PrDecode(raw, back));
  EXPECT_EQ(back.users, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(back.chat, "psst");

  std::string tooMany = raw;
  // Raising the top byte of the count claims far more targets than the bytes hold. Decoding fails
  // and leaves no targets behind.
  tooMany[0] = 0x7f;  // 32512 targets in 13 bytes
  EXPECT_FALSE(PrDecode(tooMany, back));
  EXPECT_TRUE(back.users.empty());
  std::string negative = raw;
  // With 0xFF in the top byte the count reads as negative and is refused too.
  negative[0] = static_cast<char>(0xff);
  EXPECT_FALSE(PrDecode(negative, back));
}

// Data record: the ID is 16 bytes from 0 and the global flag is at 16. A 16-bit target count is at
// 18, the data length at 20, the targets from 24, and the data follows the last target, here at
// 28.
TEST(ProtocolRecords, DataRecordsBothWays) {
  PrCl_DataRec in;
  std::memcpy(in.ID, "app", 3);
  in.global = 1;
  in.numTargets = 1;
  in.users = {42};
  in.data = "payload";
  std::string raw = PrEncode(in);
  EXPECT_EQ(raw[16], 1);
  EXPECT_EQ(be16(raw, 18), 1);
  EXPECT_EQ(be32(raw, 20), 7u);
  EXPECT_EQ(be32(raw, 24), 42u);
  EXPECT_EQ(raw.substr(28), "payload");
  PrCl_DataRec back;
  ASSERT_TRUE(PrDecode(raw, back));
  EXPECT_EQ(back.data, "payload");
  // Byte 23 is the low byte of the data length; 100 is far more than the 7 bytes left.
  raw[23] = 100;  // dataLen beyond the bytes
  EXPECT_FALSE(PrDecode(raw, back));

  PrSv_DataRec out;
  // Encoding the ID keeps only the bytes before the first zero and zero-fills the other 14.
  std::memcpy(out.ID, "ab\0cdefghijklmno", 16);
  out.user = 9;
  out.data = "xy";
  std::string sent = PrEncode(out);
  EXPECT_EQ(sent.substr(0, 16), std::string("ab") + std::string(14, '\0'));
  EXPECT_EQ(be32(sent, 16), 9u);
  EXPECT_EQ(be32(sent, 20), 2u);
  EXPECT_EQ(sent.size(), 24u + 2);
}

TEST(ProtocolRecords, OccupantRecordOffsets) {
  PrSv_RoomOccRec occ;
  occ.ID = 0x0A0B0C0D;
  occ.HorzPos = 44;
  occ.VertPos = -5;
  occ.Name = "Zed";
  occ.Options = 1;
  occ.Voice = 3;
  occ.FaceColor = 0xCCCC00;
  occ.FaceNumber = 12;
  PrSv_RoomOcLstRec list;
  list.occupants = {occ, occ};
  std::string raw = PrEncode(list);
  // A 16-bit count, then 60 bytes per occupant from offset 4, so the second occupant starts at 64.
  ASSERT_EQ(raw.size(), 4u + 120);
  EXPECT_EQ(be16(raw, 0), 2);
  std::string o = raw.substr(64, 60);
  EXPECT_EQ(be32(o, 0), 0x0A0B0C0Du);
  EXPECT_EQ(be16(o, 4), 44);
  // -5 as a signed 16-bit value reads back as 0xFFFB.
  EXPECT_EQ(be16(o, 6), 0xFFFB);
  EXPECT_EQ(o.substr(8, 4), std::string("Zed\0", 4));
  EXPECT_EQ(be32(o, 44), 1u);
  EXPECT_EQ(be16(o, 48), 3);
  EXPECT_EQ(be32(o, 52), 0xCCCC00u);
  EXPECT_EQ(be16(o, 56), 12);
  PrSv_RoomOcLstRec back;
  ASSERT_TRUE(PrDecode(raw, back));
  EXPECT_EQ(back.occupants[1].Name, "Zed");
  EXPECT_EQ(back.occupants[1].FaceNumber, 12);
}

// A 32-bit count, then 40-byte entries from 4. The first name is at 8 and its 16-bit value at
// 4+38. The second entry's ID is at 44.
TEST(ProtocolRecords, UserListEntriesAreFortyBytes) {
  PrSv_UserListRec list;
  list.users = {{1, CStr32("one"), 100}, {2, CStr32("two"), 0}};
  std::string raw = PrEncode(list);
  ASSERT_EQ(raw.size(), 4u + 80);
  EXPECT_EQ(be32(raw, 0), 2u);
  EXPECT_EQ(raw.substr(8, 4), std::string("one\0", 4));
  EXPECT_EQ(be16(raw, 4 + 38), 100);
  EXPECT_EQ(be32(raw, 44), 2u);
  PrSv_UserListRec back;
  // A count of 50 needs 2000 bytes of entries. Decoding fails but keeps the two entries that are
  // whole.
  raw[3] = 50;  // a count the bytes do not hold
  EXPECT_FALSE(PrDecode(raw, back));
  EXPECT_EQ(back.users.size(), 2u);
}

// The canCreate byte is at 0, a 16-bit count at 2, and 44-byte groups from 4. Inside a group the
// name comes first, then a 16-bit value at 34 and two words at 36 and 40. The second group starts
// at 48.
TEST(ProtocolRecords, GroupListsBothWays) {
  PrSv_GrpLstRec out;
  out.groups = {{CStr32("Freeman"), 1, 0x103, 7}, {CStr32("Lord"), 100, 0xFFFFFFFF, 0xFFFFFFFF}};
  std::string raw = PrEncode(out);
  ASSERT_EQ(raw.size(), 4u + 88);
  EXPECT_EQ(raw[0], 1);  // canCreate
  EXPECT_EQ(be16(raw, 2), 2);
  EXPECT_EQ(raw.substr(4, 8), std::string("Freeman\0", 8));
  EXPECT_EQ(be16(raw, 4 + 34), 1);
  EXPECT_EQ(be32(raw, 4 + 36), 0x103u);
  EXPECT_EQ(be32(raw, 4 + 40), 7u);
  EXPECT_EQ(be16(raw, 48 + 34), 100);

  // The client's list: count at 0, entries from 4; a count past the bytes reads what is there.
  std::string in = bytes({0, 9, 0, 0}) + raw.substr(4, 44) + raw.substr(48, 20);
  PrCl_GrpLstRec back;
  // The input states 9 groups but holds one whole group and 20 bytes of a second. The count is
  // kept as stated and only the whole group is read.
  EXPECT_FALSE(PrDecode(in, back));
  EXPECT_EQ(back.numGroups, 9);
  ASSERT_EQ(back.groups.size(), 1u);
  EXPECT_EQ(back.groups[0].name, "Freeman");
  EXPECT_EQ(back.groups[0].permissions, 0x103u);
}

TEST(ProtocolRecords, AuthListsBothWays) {
  PrSv_AuthLstRec out;
  out.auths = {{CStr32("Lord"), CStr32("WqHASHHASHHAS"), 2, 0},
               {CStr32("Bob"), CStr32("WqXXXXXXXXXXX"), -1, 1}};
  std::string raw = PrEncode(out);
  // A 16-bit count, then 70-byte entries from 2. The name is at 0, the password at 33, and 16-bit
  // values at 66 and 68. The second entry starts at 72, and its -1 reads as 0xFFFF.
  ASSERT_EQ(raw.size(), 2u + 140);
  EXPECT_EQ(be16(raw, 0), 2);
  EXPECT_EQ(raw.substr(2, 5), std::string("Lord\0", 5));
  EXPECT_EQ(raw.substr(2 + 33, 13), "WqHASHHASHHAS");
  EXPECT_EQ(be16(raw, 2 + 66), 2);
  EXPECT_EQ(be16(raw, 2 + 68), 0);
  EXPECT_EQ(be16(raw, 72 + 66), 0xFFFF);
  EXPECT_EQ(be16(raw, 72 + 68), 1);

  PrCl_AuthRec e;
  e.name = "Carol";
  e.password = "pw";
  e.passChngd = 1;
  e.group = 3;
  PrCl_AuthLstRec in;
  in.numAuths = 3;  // claims three, carries one
  in.auths = {e};
  // The stated count of 3 is written, but only the carried entry is encoded. PassChngd goes in as
  // a byte at 66 and the group as 16 bits at 68.
  std::string sent = PrEncode(in);
  ASSERT_EQ(sent.size(), 2u + 70);
  EXPECT_EQ(sent[2 + 66], 1);
  EXPECT_EQ(be16(sent, 2 + 68), 3);
  PrCl_AuthLstRec back;
  // Sixty-nine extra bytes are one short of another 70-byte entry, so only the first entry is read
  // and decoding fails.
  EXPECT_FALSE(PrDecode(sent + std::string(69, 'q'), back));
  ASSERT_EQ(back.auths.size(), 1u);
  EXPECT_EQ(back.auths[0].name, "Carol");
  EXPECT_EQ(back.auths[0].group, 3);
}

TEST(ProtocolRecords, MaskTitleList) {
  PrSv_MskLstRec list;
  list.masks = {{CStr32("Change name"), 1}, {CStr32("Locked rooms"), 0x01000000}};
  std::string raw = PrEncode(list);
  // A 16-bit count, then 40-byte entries from 4, each with its 32-bit value at 36.
  ASSERT_EQ(raw.size(), 4u + 80);
  EXPECT_EQ(be16(raw, 0), 2);
  EXPECT_EQ(raw.substr(4, 11), "Change name");
  EXPECT_EQ(be32(raw, 4 + 36), 1u);
  EXPECT_EQ(be32(raw, 44 + 36), 0x01000000u);
}

TEST(ProtocolRecords, GroupRecordAndOneValuePayloads) {
  std::string grp = PrEncode(PrSv_UsrGrpRec{100, CStr32("Lord")});
  // A 16-bit group number, then a name field, 36 bytes in all.
  ASSERT_EQ(grp.size(), 36u);
  EXPECT_EQ(be16(grp, 0), 100);
  EXPECT_EQ(grp.substr(2, 5), std::string("Lord\0", 5));
  EXPECT_EQ(PrEncodeCString("site"), std::string("site\0", 5));
  EXPECT_EQ(PrEncodeU16(1), bytes({0, 1}));
  EXPECT_EQ(PrEncodeU32(0x01020304), bytes({1, 2, 3, 4}));
  // A 300-character string comes out at 256 bytes in all.
  EXPECT_EQ(PrEncodePString(std::string(300, 'a')).size(), 256u);
  EXPECT_EQ(PrCodeText(Msg_xTlk), "xTlk");
  // A code byte that cannot be shown, here the zero, prints as '?'.
  EXPECT_EQ(PrCodeText(0x4B007654), "K?vT");
}
