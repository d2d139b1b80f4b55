// The directory's pieces on their own: its wire records and message frames, the configuration
// element of the directory server, the profile page, the paths the files may be written at,
// the live information file's rule, and how a population change moves the next announcement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/directory_records.h"
#include "core/clock.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "directory/profile.h"
#include "site/config.h"
#include "support/temp_dir.h"
#include "users/users.h"
#include "wiring.h"

namespace {

// Returns the zero-terminated text starting at offset, so a field's value ends at its first zero
// byte.
std::string At(const std::string& bytes, std::size_t offset) {
  return std::string(bytes.c_str() + offset);
}

// Reads four bytes at `at` as one big-endian unsigned number.
std::uint32_t U32At(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Each test runs with the temporary folder as its working directory, so relative names such as
// "vorda.conf" land there. The clock is frozen at one second so Now() stays fixed, and the site
// globals are reset before and after.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<ScopedChdir>(dir_.path());
    ClockFreeze(1'700'000'000);
    SiteReset();
  }
  // Resetting cwd_ returns to the previous working directory while dir_ still exists.
  void TearDown() override {
    gNumUsers = 0;
    SiteReset();
    ClockThaw();
    cwd_.reset();
  }

  TempDir dir_;

 private:
  std::unique_ptr<ScopedChdir> cwd_;
};

}  // namespace

// The record is 3412 bytes. It starts with a 32-byte id followed by four zero bytes and 32-bit
// big-endian flags at 36. The 16-bit population sits at 40, then 512-byte text fields begin at 42,
// 554, 1066 and 1578. Forty zero bytes are reserved at 2858, and two zero bytes come last.
// Decoding then encoding must give the same bytes.
TEST(DirectoryRecords, SiteRecordFieldsLieAtTheirOffsets) {
  PrSvDr_InfoRec rec;
  rec.id = std::string(40, 'i');  // cut to 32
  rec.flags = 0x01020304;
  rec.population = 0x0506;
  rec.URL = "url";
  rec.ImgUrl = "img";
  rec.siteName = "name";
  rec.revision = "rev";
  rec.description = "desc";
  rec.profileURL = "profile";
  std::string b = PrEncode(rec);
  ASSERT_EQ(b.size(), 3412u);
  EXPECT_EQ(At(b, 0), std::string(32, 'i'));
  EXPECT_EQ(b.substr(32, 4), std::string(4, '\0'));  // terminator and padding
  EXPECT_EQ(U32At(b, 36), 0x01020304u);
  EXPECT_EQ(b.substr(40, 2), "\x05\x06");
  const struct {
    std::size_t at;
    const char* text;
  } texts[] = {{42, "url"},  {554, "img"},   {1066, "name"},
               {1578, "rev"}, {1834, "desc"}, {2898, "profile"}};
  for (const auto& t : texts) EXPECT_EQ(At(b, t.at), t.text) << t.at;
  EXPECT_EQ(b.substr(2858, 40), std::string(40, '\0'));  // reserved
  EXPECT_EQ(b.substr(3410), std::string(2, '\0'));

  PrSvDr_InfoRec back;
  ASSERT_TRUE(PrDecode(b, back));
  EXPECT_EQ(PrEncode(back), b);
}

// The 64-character name takes bytes 0 to 63 and its terminator byte 64. The 512-byte fields start
// at 65, 577 and 1089, and hidden, reqPass and memonly are the last three single bytes at 2113 to
// 2115. A buffer one byte short fails to decode.
TEST(DirectoryRecords, DirectoryInformationFieldsLieAtTheirOffsets) {
  PrSv_DirInfoRec rec;
  rec.siteName = std::string(70, 'n');  // cut to 64
  rec.siteURL = "url";
  rec.dirIcon = "icon";
  rec.description = "desc";
  rec.hidden = 1;
  rec.reqPass = 2;
  rec.memonly = 3;
  std::string b = PrEncode(rec);
  ASSERT_EQ(b.size(), 2116u);
  EXPECT_EQ(At(b, 0), std::string(64, 'n'));
  EXPECT_EQ(At(b, 65), "url");
  EXPECT_EQ(At(b, 577), "icon");
  EXPECT_EQ(At(b, 1089), "desc");
  EXPECT_EQ(b.substr(2113), "\x01\x02\x03");
  PrCl_DirInfoRec back;
  EXPECT_TRUE(PrDecode(b, back));
  EXPECT_EQ(back.description, "desc");
  EXPECT_FALSE(PrDecode(b.substr(0, 2115), back));  // cut short
}

// A frame is the tag "KvDr", a 32-bit big-endian total length, a four-byte type, then the body.
// Both sizes here are multiples of 16: 12 plus 3412 gives 3424, and an empty Dsct gets four zero
// bytes to reach 16.
TEST(DirectoryRecords, MessagesArePaddedToBlocks) {
  std::string svid = PrDrBuildMessage(Msg_SvId, std::string(3412, 'x'));
  ASSERT_EQ(svid.size(), 3424u);
  EXPECT_EQ(svid.substr(0, 4), "KvDr");
  EXPECT_EQ(U32At(svid, 4), 3424u);
  EXPECT_EQ(svid.substr(8, 4), "SvId");
  std::string dsct = PrDrBuildMessage(Msg_Dsct, "");
  EXPECT_EQ(dsct, std::string("KvDr\0\0\0\x10" "Dsct\0\0\0\0", 16));
}

TEST_F(Directory, TheDirectoryServerElementIsReadAndWrittenBack) {
  const char* forms[] = {
      "<dirserver address=192.0.2.7 port=13000>dir.example.net</dirserver>\n",
      "<dirserver>dir.example.net</dirserver>\n",
      "<dirserver address=192.0.2.7></dirserver>\n",
  };
  // Each form, including those without address or port, must parse and be written back word for
  // word.
  for (const char* form : forms) {
    SiteReset();
    dir_.write("vorda.conf", form);
    ASSERT_EQ(MaParseConfig("vorda.conf"), 0) << form;
    std::string text = MaConfigText();
    EXPECT_NE(text.find(form), std::string::npos) << text;
  }
  // The address survives from the last form, which sets only the address.
  EXPECT_EQ(gDirAddress, "192.0.2.7");
  SiteReset();
  EXPECT_EQ(MaConfigText().find("<dirserver"), std::string::npos);  // none set, none written
}

// Lines end with a carriage return only, so no newline appears anywhere in the page.
TEST_F(Directory, TheProfilePageOfHarbourBeginsWithItsThreeLines) {
  gSiteName = "Harbour";
  std::string page = DrProfilePage();
  EXPECT_EQ(page.substr(0, page.find("\t<meta")),
            "<HTML>\r<HEAD>\r\t<TITLE>Harbour virtual chat Vorda profile</TITLE>\r");
  EXPECT_EQ(page.find('\n'), std::string::npos);
  EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");
}

TEST_F(Directory, TheProfilePageShowsTheSite) {
  gSiteName = "Harbour";
  gImgURL = "http://harbour.example.net/icon.png";
  gDescription = "A quiet port.";
  gSiteURL = "vorda://harbour.example.net/";
  gNumUsers = 42;
  std::string page = DrProfilePage();
  // Each fragment must appear exactly as listed, tabs and carriage returns included.
  for (const char* part :
       {"<meta name=\"description\" content=\"The Vorda virtual chat room site profile for "
        "Harbour\">\r",
        "\t\t\t\t\t<h1>Harbour</h1>\r",
        "\t\t\t\t\t<img src=\"http://harbour.example.net/icon.png\">\r",
        "\t\t\t\t</center>\r\t\t\t\tA quiet port.<br>\r", "\t\t\t\t\t\t\t\t\t\t42<br>\r",
        "<a href=\"vorda://harbour.example.net/\">vorda://harbour.example.net/</a><br>\r",
        "\t\t\t\t\t<a href=\"https://vordad.example.org/\">\r",
        "<img border=\"0\" src=\"https://vordad.example.org/logo.png\" hspace=0 vspace=0",
        "\t\t\t\t<a href=\"https://vordad.example.org/\">vordad</a>\r"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // A piece keeps what its 1024-byte buffer holds: the description's piece is cut.
  gDescription = std::string(1023, 'd');
  // The full run of 1023 no longer appears. The piece holds its 18-byte prefix of tabs,
  // "</center>" and a carriage return, leaving 1023 − 18 = 1005 characters of the description.
  page = DrProfilePage();
  EXPECT_EQ(page.find(std::string(1023, 'd')), std::string::npos);
  std::size_t kept = 1023 - std::string("\t\t\t\t</center>\r\t\t\t\t").size();
  EXPECT_NE(page.find("\r\t\t\t\t" + std::string(kept, 'd') + "\t\t\t</td>"), std::string::npos);
}

// Refused paths include the empty path, a root or folder without a file name, a last part of "."
// or "..", and a file directly at root. Relative names and deeper absolute paths are accepted.
TEST_F(Directory, FilesAreWrittenOnlyAtAFileOfAConfiguredPath) {
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"", false},           {"/", false},
               {"//", false},          {"media/", false},
               {"media/.", false},     {"..", false},
               {"/index.html", false}, {"//./../index.html", false},
               {"index.html", true},   {"./index.html", true},
               {"media/index.html", true}, {"/srv/site/index.html", true}};
  for (const auto& k : cases) EXPECT_EQ(DrMayWriteFile(k.path), k.ok) << k.path;

  // The profile is written at gProfilePath relative to the working directory, and no temporary
  // named with this pid is left behind.
  gSiteName = "Harbour";
  gProfilePath = "page.html";
  DrWriteProfile();
  EXPECT_EQ(dir_.read("page.html"), DrProfilePage());
  EXPECT_FALSE(dir_.exists("page.html.tmp" + std::to_string(::getpid())));
}

// gDrLastLiveUserCnt holds the count last written. With no path, or a path that cannot be written,
// it stays 0 so a later call tries again.
TEST_F(Directory, TheLiveFileIsWrittenWhenThePopulationDiffersFromTheLastWritten) {
  gSiteID = "H-1";
  gSiteName = "Harbour";
  gNumUsers = 1;
  DrUpdateLiveFile();  // no path: nothing
  EXPECT_EQ(gDrLastLiveUserCnt, 0);

  gDirInfoPath = "missing/live.txt";
  DrUpdateLiveFile();  // cannot be written: tried again later
  EXPECT_EQ(gDrLastLiveUserCnt, 0);

  gDirInfoPath = "live.txt";
  DrUpdateLiveFile();
  EXPECT_EQ(dir_.read("live.txt"), "H-1,1,\"Harbour\"\n");
  // Removing the file shows whether the next call writes. A count that went to 2 and back to 1
  // matches the last written value, so nothing is written. A count of 0 differs from 1, so the
  // file is written.
  std::remove("live.txt");
  gNumUsers = 2;  // and back before the next check: nothing to write
  gNumUsers = 1;
  DrUpdateLiveFile();
  EXPECT_FALSE(dir_.exists("live.txt"));
  gNumUsers = 0;
  DrUpdateLiveFile();
  EXPECT_EQ(dir_.read("live.txt"), "H-1,0,\"Harbour\"\n");
}

// A population change moves an announcement due in 1200 seconds to 180. Ones already due sooner,
// at 100, 180 or −5, keep their time.
TEST_F(Directory, APopulationChangeOnlyBringsTheNextAnnouncementForward) {
  const struct {
    std::int64_t dueIn;
    std::int64_t after;
  } cases[] = {{1200, 180}, {100, 100}, {180, 180}, {-5, -5}};
  for (const auto& k : cases) {
    gDrUpdateTime = Now() + k.dueIn;
    gDrLiveUpdateTime = Now() + 15;
    DrAdjustUpdate(kDrPopulationUpdate);
    EXPECT_EQ(gDrUpdateTime - Now(), k.after) << k.dueIn;
    // In every case the live file's check time is set to now or earlier.
    EXPECT_LE(gDrLiveUpdateTime, Now());  // the next turn checks the live file
  }
}
