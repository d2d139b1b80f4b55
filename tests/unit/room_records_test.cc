// The wire records of rooms: every field at its offset in network byte order, the stated sizes,
// and reads that stop at the bytes present.
#include <gtest/gtest.h>

#include "common/room_records.h"
#include "rooms/registry.h"

namespace {

// Builds a string from byte values so the expectations can spell out exact bytes, zeros included.
std::string Bytes(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs) s.push_back(static_cast<char>(b));
  return s;
}

// Encodes, then decodes into a fresh record. A decode that reports false fails the test.
template <typename Rec>
Rec RoundTrip(const Rec& rec) {
  Rec back;
  EXPECT_TRUE(PrDecode(PrEncode(rec), back));
  return back;
}

}  // namespace

TEST(RoomsWireTest, RoomInfoAndListEntries) {
  // The values have distinct bytes so their offsets show; 0x0102 is written as 1 then 2, in
  // network order. The name runs from offset 6, and the last field sits at 70 as four bytes.
  PrSv_RmInfoRec info{0x0102, 0x0304, 0x0506, RmName("Hall"), 1};
  std::string b = PrEncode(info);
  ASSERT_EQ(b.size(), PrSv_RmInfoRec::kSize);
  EXPECT_EQ(b.substr(0, 10), Bytes({1, 2, 3, 4, 5, 6, 'H', 'a', 'l', 'l'}));
  EXPECT_EQ(b.substr(70, 4), Bytes({0, 0, 0, 1}));
  EXPECT_EQ(RoundTrip(info).name, "Hall");

  // The 70-character name is longer than the field.
  PrSv_RmLstInfoRec e{0x0102, 3, 1, RmName(std::string(70, 'n'))};
  b = PrEncode(e);
  ASSERT_EQ(b.size(), PrSv_RmLstInfoRec::kSize);
  EXPECT_EQ(b.substr(0, 6), Bytes({1, 2, 0, 3, 1, 'n'}));
  EXPECT_EQ(b.substr(68, 2), Bytes({'n', 0}));  // the name is cut to 64 and terminated
  EXPECT_EQ(RoundTrip(e).name, std::string(64, 'n'));

  PrSv_RoomListRec list{{e, e}};
  b = PrEncode(list);
  // The list is a two-byte count followed by 70-byte entries: 2 + 2*70 = 142.
  EXPECT_EQ(b.size(), 2u + 2 * 70);
  EXPECT_EQ(b.substr(0, 4), Bytes({0, 2, 1, 2}));
  b.resize(2 + 70 + 69);  // the second entry cut short
  PrSv_RoomListRec back;
  // The decode reports failure but keeps the entry that was whole.
  EXPECT_FALSE(PrDecode(b, back));
  EXPECT_EQ(back.rooms.size(), 1u);
}

TEST(RoomsWireTest, RoomEditingRecords) {
  PrCl_CreateRmRec rq;
  rq.ID = 0x0102;
  rq.flags = 0x0A0B0C0D;
  rq.roomName = "Attic";
  rq.fileName = "attic.png";
  rq.width = 0x0203;
  rq.height = 0x0405;
  rq.maxOcc = 0x0607;
  std::string b = PrEncode(rq);
  ASSERT_EQ(b.size(), PrCl_CreateRmRec::kSize);
  // ID takes two bytes, then two zero bytes; flags follow at 4 and the name at 8.
  EXPECT_EQ(b.substr(0, 9), Bytes({1, 2, 0, 0, 10, 11, 12, 13, 'A'}));
  EXPECT_EQ(b.substr(73, 5), "attic");
  // The byte at 585 is 0; width, height and maxOcc follow from 586 as two-byte values.
  EXPECT_EQ(b.substr(585, 7), Bytes({0, 2, 3, 4, 5, 6, 7}));
  PrCl_CreateRmRec back = RoundTrip(rq);
  EXPECT_EQ(back.fileName, "attic.png");
  EXPECT_EQ(back.maxOcc, 0x0607);
  // Dropping the last byte of maxOcc makes the decode fail.
  EXPECT_FALSE(PrDecode(b.substr(0, 591), back));

  PrSv_EditInfoRec ed;
  ed.ID = 7;
  ed.flags = 0x10;
  ed.roomName = "Attic";
  ed.src = "s.png";
  ed.desc = "d.png";
  ed.width = 0x0102;
  ed.height = 0x0304;
  ed.maxOcc = 0x0506;
  b = PrEncode(ed);
  ASSERT_EQ(b.size(), PrSv_EditInfoRec::kSize);
  // The file name field at 73 is left blank. src and desc follow at 585 and 1097, 512 bytes apart,
  // and the three sizes come last.
  EXPECT_EQ(b.substr(0, 8), Bytes({0, 7, 0, 0, 0, 0, 0, 0x10}));
  EXPECT_EQ(b.substr(73, 1), Bytes({0}));  // fileName is not filled
  EXPECT_EQ(b.substr(585, 5), "s.png");
  EXPECT_EQ(b.substr(1097, 5), "d.png");
  EXPECT_EQ(b.substr(1609, 7), Bytes({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(RoundTrip(ed).desc, "d.png");
}

TEST(RoomsWireTest, LockSpotAndLoosePropRecords) {
  EXPECT_EQ(PrEncode(PrSv_LinkRmLockRec{0x0102, 1}), Bytes({1, 2, 1, 0}));
  // Each one-byte field here is followed by a zero byte.
  EXPECT_EQ(PrEncode(PrSv_SpotStateRec{1, 0x0203, 0x0405}), Bytes({1, 0, 2, 3, 4, 5}));

  PrSvLsPrpRec p;
  for (int i = 0; i < 20; ++i) p.propID.bytes[i] = static_cast<std::uint8_t>(i + 1);
  p.lastMod = 0x0A0B0C0D;
  p.fileName = "prop.png";
  p.horz = 0x0102;
  p.vert = -2;
  PrSv_LsPropLstRec list{{p}};
  std::string b = PrEncode(list);
  ASSERT_EQ(b.size(), 4u + PrSvLsPrpRec::kSize);
  // The list header is a two-byte count and two zero bytes, and the prop id follows from offset 4.
  EXPECT_EQ(b.substr(0, 5), Bytes({0, 1, 0, 0, 1}));
  EXPECT_EQ(b.substr(4 + 20, 5), Bytes({10, 11, 12, 13, 'p'}));
  // Horizontal is 0x0102 and vertical -2 is written as FF FE, in two's complement.
  EXPECT_EQ(b.substr(4 + 60, 4), Bytes({1, 2, 0xFF, 0xFE}));
  PrSv_LsPropLstRec back = RoundTrip(list);
  ASSERT_EQ(back.props.size(), 1u);
  EXPECT_EQ(back.props[0].propID, p.propID);
  EXPECT_EQ(back.props[0].fileName, "prop.png");
}
