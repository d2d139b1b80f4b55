// Records described once: the sound list and the client key, and a file record of our own
// described here, read and written through the same description in both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/protocol.h"

namespace {

// Turns ints into raw bytes, each cast to char.
std::string Bytes(std::initializer_list<int> bs) {
  std::string s;
  for (int b : bs) s.push_back(static_cast<char>(b));
  return s;
}

// Pads with zero bytes to `width`, or cuts the string down to it.
std::string Text(std::string_view s, std::size_t width) {
  std::string t(s);
  t.resize(width, '\0');
  return t;
}

// A sound list as a sender with fields of its own would write it: every entry's name and file,
// then `gap` bytes of junk.
std::string SoundList(std::uint32_t count, std::uint32_t elmSize, std::size_t gap,
                      const std::vector<std::pair<std::string, std::string>>& sounds) {
  // The count and element size are written as given, not worked out from the entries, so a list
  // whose stated size disagrees with its layout can be built.
  WireWriter w;
  w.u32(count);
  w.u32(elmSize);
  for (const auto& [name, file] : sounds) {
    w.text(name, 33);
    w.text(file, 33);
    w.bytes(std::string(gap, '\xEE').data(), gap);
  }
  return w.take();
}

// Joins each entry as name=file so whole lists compare in one assertion.
std::vector<std::string> Names(const PrSndLstRec& list) {
  std::vector<std::string> names;
  for (const PrSndRec& s : list.snds) names.push_back(std::string(s.name.view()) + "=" +
                                                      std::string(s.file.view()));
  return names;
}

// A little-endian file record of the server's passwords file: a link word always written 0,
// two texts, a word, a signed group, padding to 80.
struct AuthFileRec {
  // The name starts at 4 after the link word, and the password at 37 (4+33). Two padding bytes at
  // 70 put regHash at 72. The group is at 76 and the record ends at 80.
  static constexpr std::size_t kNextAuth = 0, kName = 4, kPassword = 37, kRegHash = 72,
                               kGroup = 76, kSize = 80;
  CStr32 name;
  CStr32 password;
  std::uint32_t regHash = 0;
  std::int16_t group = 0;
};

// One description drives writing and reading. at() moves to a fixed offset, skipping the link word
// and padding; text() handles a 33-byte field, and ends() pads or skips to 80. A FileWriter or
// FileReader gives little-endian numbers, the wire side big-endian.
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

TEST(RecordSounds, ListOffsetsAndBackAgain) {
  PrSndLstRec list;
  list.snds = {{CStr32("bell"), CStr32("bell.wav")}, {CStr32(std::string(40, 'n')), CStr32("x")}};
  std::string b = PrEncode(list);
  // An 8-byte head with a 32-bit count and an element size of 66, then 66 bytes per entry.
  ASSERT_EQ(b.size(), 8u + 2 * 66);
  EXPECT_EQ(b.substr(0, 8), Bytes({0, 0, 0, 2, 0, 0, 0, 66}));
  EXPECT_EQ(b.substr(8, 33), Text("bell", 33));
  EXPECT_EQ(b.substr(8 + 33, 33), Text("bell.wav", 33));
  EXPECT_EQ(b.substr(8 + 66, 33), Text(std::string(32, 'n'), 33));  // cut and terminated
  EXPECT_EQ(b, SoundList(2, 66, 0, {{"bell", "bell.wav"}, {std::string(32, 'n'), "x"}}));

  PrSndLstRec back;
  ASSERT_TRUE(PrDecode(b, back));
  EXPECT_EQ(Names(back), (std::vector<std::string>{"bell=bell.wav", std::string(32, 'n') + "=x"}));
}

// The element size is the step from one entry to the next, so junk between entries is skipped.
// Sizes from 66 to 1024 pass; 65, 0, 1025 and 0xFFFFFFFF fail. On a refusal, any entry the list
// held before is cleared.
TEST(RecordSounds, ElementSizeIsTheDistanceBetweenEntries) {
  struct Case {
    std::uint32_t elmSize;
    std::size_t gap;
    bool ok;
    std::size_t sounds;
  } cases[] = {
      {66, 0, true, 2},      {67, 1, true, 2},     {70, 4, true, 2},
      {1024, 958, true, 2},  {65, 0, false, 0},    {0, 0, false, 0},
      {1025, 959, false, 0}, {0xFFFFFFFF, 0, false, 0},
  };
  for (const Case& c : cases) {
    std::string b =
        SoundList(2, c.elmSize, c.gap, {{"bell", "bell.wav"}, {"gong", "gong.wav"}});
    PrSndLstRec list;
    list.snds = {{CStr32("stale"), CStr32("stale")}};
    EXPECT_EQ(PrDecode(b, list), c.ok) << c.elmSize;
    ASSERT_EQ(list.snds.size(), c.sounds) << c.elmSize;
    if (c.sounds == 2) {
      EXPECT_EQ(Names(list), (std::vector<std::string>{"bell=bell.wav", "gong=gong.wav"}))
          << c.elmSize;
    }
  }
}

// The count is believed only as far as whole entries exist. A count of 3 over two entries yields 2
// and fails. Dropping one byte leaves one whole 70-byte entry.
TEST(RecordSounds, CountIsNotTrustedBeyondTheBytes) {
  struct Case {
    std::uint32_t count;
    std::size_t cut;  // bytes dropped from the end
    bool ok;
    std::size_t sounds;
  } cases[] = {
      {2, 0, true, 2},   {3, 0, false, 2},  {0xFFFFFFFF, 0, false, 2},
      {2, 1, false, 1},  {0, 0, true, 0},   {1, 0, true, 1},
  };
  for (const Case& c : cases) {
    std::string b = SoundList(c.count, 70, 4, {{"bell", "bell.wav"}, {"gong", "gong.wav"}});
    b.resize(b.size() - c.cut);
    PrSndLstRec list;
    EXPECT_EQ(PrDecode(b, list), c.ok) << c.count << " less " << c.cut;
    EXPECT_EQ(list.snds.size(), c.sounds) << c.count << " less " << c.cut;
  }
}

// The first four key bytes give the hash, big-endian. The fifth is a signed flag, so 0x80 is -128
// and flagWord() sign-extends it to 0xFFFFFF80. Key bytes after the fifth are not read.
TEST(RecordClientKey, HashBigEndianThenSignedFlagByte) {
  struct Case {
    std::string key;
    std::uint32_t keyHash;
    std::int8_t flag;
    std::uint32_t flagWord;
  } cases[] = {
      {Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x80}), 0xDEADBEEF, -128, 0xFFFFFF80},
      {Bytes({0x01, 0x02, 0x03, 0x04, 0xFF}), 0x01020304, -1, 0xFFFFFFFF},
      {Bytes({0x01, 0x02, 0x03, 0x04, 0x7F}), 0x01020304, 127, 0x7F},
      {Bytes({0x00, 0x00, 0x00, 0x05, 0x00, 0x99}), 5, 0, 0},
  };
  for (const Case& c : cases) {
    PrCl_IdentRec id;
    std::memcpy(id.ClientKey, c.key.data(), c.key.size());
    PrClientKeyRec key = PrClientKey(id);
    EXPECT_EQ(key.keyHash, c.keyHash);
    EXPECT_EQ(key.flag, c.flag);
    EXPECT_EQ(key.flagWord(), c.flagWord);
  }
  std::string b = PrEncode(PrClientKeyRec{0x01020304, -2});
  // The key record encodes to 5 bytes followed by 11 zeros, 16 in all.
  EXPECT_EQ(b, Bytes({1, 2, 3, 4, 0xFE}) + std::string(11, '\0'));
}

// The link word is written as zero, and padding bytes come out zero. Numbers are little-endian, so
// the group -2 becomes FE FF.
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

  // Seventy-nine bytes are one short of a record, so reading fails.
  FileReader shortRead(std::string_view(b).substr(0, 79));
  EXPECT_FALSE(PrGet(shortRead, back));
}

TEST(RecordFileOrder, OneDescriptionServesBothOrders) {
  AuthFileRec rec{CStr32("a"), CStr32("b"), 0x01020304, 0x0506};
  FileWriter fw;
  WireWriter ww;
  PrPut(fw, rec);
  PrPut(ww, rec);
  // Only the numbers change order between the two writers; the texts and offsets up to 72 are the
  // same.
  EXPECT_EQ(fw.str().substr(72, 6), Bytes({4, 3, 2, 1, 6, 5}));
  EXPECT_EQ(ww.str().substr(72, 6), Bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(fw.str().substr(0, 72), ww.str().substr(0, 72));

  AuthFileRec back;
  ASSERT_TRUE(PrDecode(ww.str(), back));
  EXPECT_EQ(back.regHash, 0x01020304u);
  EXPECT_EQ(back.group, 0x0506);
}
