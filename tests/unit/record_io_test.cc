// Records described once: a file record of our own, described here, read and written
// through the same description in both byte orders.
#include <gtest/gtest.h>

#include <string>

#include "common/protocol.h"

namespace {

std::string Bytes(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs) s.push_back(static_cast<char>(b));
  return s;
}

std::string Text(std::string_view s, std::size_t width) {
  std::string t(s);
  t.resize(width, '\0');
  return t;
}

// A little-endian file record of the server's passwords file: a link word always written 0,
// two texts, a word, a signed group, padding to 80.
struct AuthFileRec {
  static constexpr std::size_t kNextAuth = 0, kName = 4, kPassword = 37, kRegHash = 72,
                               kGroup = 76, kSize = 80;
  CStr32 name;
  CStr32 password;
  std::uint32_t regHash = 0;
  std::int16_t group = 0;
};

template <class Io>
void PrFields(Io& io, IoRec<Io, AuthFileRec>& rec) {
  io.at(AuthFileRec::kName);
  io.text(rec.name);
  io.text(rec.password);
  io.at(AuthFileRec::kRegHash);
  io.u32(rec.regHash);
  io.s16(rec.group);
  io.ends(AuthFileRec::kSize);
}

}  // namespace

TEST(RecordFileOrder, FileRecordIsLittleEndianAtItsOffsets) {
  AuthFileRec rec{CStr32("Lord"), CStr32("WqHASH"), 0x01020304, -2};
  FileWriter w;
  PrPut(w, rec);
  std::string b = w.take();
  std::string expected = std::string(4, '\0') + Text("Lord", 33) + Text("WqHASH", 33) +
                         std::string(2, '\0') + Bytes({4, 3, 2, 1, 0xFE, 0xFF, 0, 0});
  EXPECT_EQ(b, expected);

  // Read back whatever an old file holds in the link word and the padding.
  b.replace(0, 4, "junk");
  b.replace(70, 2, "pp");
  b.replace(78, 2, "qq");
  b += Text("next", 80);
  FileReader r(b);
  AuthFileRec back;
  ASSERT_TRUE(PrGet(r, back));
  EXPECT_EQ(back.name, "Lord");
  EXPECT_EQ(back.password, "WqHASH");
  EXPECT_EQ(back.regHash, 0x01020304u);
  EXPECT_EQ(back.group, -2);
  EXPECT_EQ(r.pos(), AuthFileRec::kSize);  // the next record starts here

  FileReader shortRead(std::string_view(b).substr(0, 79));
  EXPECT_FALSE(PrGet(shortRead, back));
}

TEST(RecordFileOrder, OneDescriptionServesBothOrders) {
  AuthFileRec rec{CStr32("a"), CStr32("b"), 0x01020304, 0x0506};
  FileWriter fw;
  WireWriter ww;
  PrPut(fw, rec);
  PrPut(ww, rec);
  EXPECT_EQ(fw.str().substr(72, 6), Bytes({4, 3, 2, 1, 6, 5}));
  EXPECT_EQ(ww.str().substr(72, 6), Bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(fw.str().substr(0, 72), ww.str().substr(0, 72));

  AuthFileRec back;
  ASSERT_TRUE(PrDecode(ww.str(), back));
  EXPECT_EQ(back.regHash, 0x01020304u);
  EXPECT_EQ(back.group, 0x0506);
}
