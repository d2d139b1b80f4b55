// Room description files: plain and compressed texts, and every way a file can be wrong.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "common/wire.h"
#include "core/limits.h"
#include "core/settings.h"
#include "rooms/registry.h"
#include "rooms/room_desc.h"
#include "support/temp_dir.h"
#include "wiring.h"

namespace {

// Builds a compressed description: the tag "rmz ", a 32-bit stated text length, then the zlib
// stream of the text. The stated length is passed in apart from the text so tests can make the two
// disagree.
std::string Rmz(const std::string& text, std::uint32_t statedLength) {
  uLongf room = compressBound(text.size());
  std::string packed(room, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &room,
           reinterpret_cast<const Bytef*>(text.data()), text.size());
  packed.resize(room);
  WireWriter w;
  w.bytes("rmz ", 4);
  w.u32(statedLength);
  w.bytes(packed.data(), packed.size());
  return w.take();
}

class RoomDesc : public ::testing::Test {
 protected:
  void SetUp() override {
    SiteReset();
    std::filesystem::create_directory(dir.file("media"));
    // The relative base path works because cwd has moved into the temp dir. dir is declared before
    // cwd, so it exists before the change of directory.
    gBasePath = "media/";
  }
  void TearDown() override { SiteReset(); }

  // Each call adds a new room with the next id, using src as both desc and src, and returns what
  // RmGetRoomDesc reads for it.
  std::string Desc(const std::string& src) {
    std::uint32_t room = 0;
    RmAddRoom(next++, 0, 16, 512, 384, "r", src.c_str(), src.c_str(), &room);
    return RmGetRoomDesc(room);
  }

  TempDir dir;
  ScopedChdir cwd{dir.path()};
  std::uint16_t next = 1;
};

}  // namespace

TEST_F(RoomDesc, PlainAndCompressedTexts) {
  const std::string text = "<roomdesc background=hall.jpg>\r</roomdesc>\r";
  dir.write("media/hall.rmd", text);
  dir.write("media/hall.rmz", Rmz(text, static_cast<std::uint32_t>(text.size())));
  dir.write("media/short.rmz", Rmz("ab", 2));  // the stream is longer than its text
  dir.write("media/upper.RMZ", Rmz(text, static_cast<std::uint32_t>(text.size())));
  dir.write("media/empty.rmd", "");
  // The 12 bytes hold a zero in the middle; the text is read only up to it, giving "before".
  dir.write("media/zero.rmd", std::string("before\0after", 12));
  struct Case {
    const char* src;
    std::string want;
  } cases[] = {
      {"hall.rmd", text},
      {"hall.rmz", text},
      {"short.rmz", "ab"},
      {"upper.RMZ", "rmz "},  // handed back raw: up to the length's first zero byte
      {"empty.rmd", ""},
      {"zero.rmd", "before"},
      {"missing.rmd", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Desc(c.src), c.want) << c.src;
}

// A compressed file that will not do is handed back raw, and no stated length is ever
// allocated beyond the cap.
TEST_F(RoomDesc, BadCompressedFilesGiveTheirRawBytes) {
  const std::string text = "<roomdesc background=a.jpg>\r</roomdesc>\r";
  // absurd states a length far over the cap, and tooShort states less than the text holds.
  std::string absurd = Rmz(text, 0xFFFFFFF0u);
  std::string tooShort = Rmz(text, 5);
  // badStream states 16 bytes, but what follows is not a zlib stream.
  std::string badStream = "rmz " + std::string("\0\0\0\x10", 4) + "not zlib at all";
  std::string badMagic = Rmz(text, static_cast<std::uint32_t>(text.size()));
  // badMagic changes the last byte of the tag, so the file is not taken as compressed.
  badMagic[3] = 'x';
  for (const std::string& bytes : {absurd, tooShort, badStream, badMagic}) {
    dir.write("media/bad.rmz", bytes);
    // Each bad file comes back as its bytes up to the first zero byte.
    EXPECT_EQ(Desc("bad.rmz"), bytes.substr(0, bytes.find('\0')));
  }
}

TEST_F(RoomDesc, NamesOutsideTheMediaFolderAreNotRead) {
  dir.write("secret.rmd", "not for rooms");
  // Parent steps, an absolute path and an empty name all read as empty. secret.rmd, at the temp
  // dir root, is never returned.
  for (const char* src : {"../secret.rmd", "a/../../secret.rmd", "/etc/hostname", ""})
    EXPECT_EQ(Desc(src), "") << src;
}
