// The configuration file: reading every element, the writer's exact output, round trips, and
// files that are empty, cut short, binary or oversized.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/check.h"
#include "core/settings.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "site/config.h"
#include "site/sounds.h"
#include "support/temp_dir.h"
#include "wiring.h"

namespace {

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(VORDAD_FIXTURES) + "/config/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<const Rm_RoomRec*> rooms() {
  std::vector<const Rm_RoomRec*> out;
  for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r)) out.push_back(rmGetRoomPtr(r));
  return out;
}

PrPropID idOfWords(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                   std::uint32_t e) {
  PrPropID id;
  std::uint32_t w[] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i) id.setWord(i, w[i]);
  return id;
}

class Config : public ::testing::Test {
 protected:
  void SetUp() override { SiteReset(); }
  void TearDown() override { SiteReset(); }
  int Parse(const std::string& text) {
    dir_.write("vorda.conf", text);
    return MaParseConfig(path().c_str());
  }
  std::string path() const { return dir_.file("vorda.conf"); }

  TempDir dir_;
};

}  // namespace

TEST_F(Config, MinimalSite) {
  gProfilePath = "stale/index.html";
  gProfileURL = "http://stale/";
  gCGIPath = "stale/";
  ASSERT_EQ(Parse("<sitename address=0.0.0.0 port=12005>My Site</sitename>\n"), 0);
  EXPECT_EQ(gSiteName, "My Site");
  EXPECT_EQ(gBindPort, 12005);
  EXPECT_EQ(RMNumRooms, 0);
  EXPECT_TRUE(gProfilePath.empty());
  EXPECT_TRUE(gProfileURL.empty());
  EXPECT_TRUE(gCGIPath.empty());
}

TEST_F(Config, HandEditedFileIsReadAsTheWriterWouldHaveIt) {
  ASSERT_EQ(Parse(readFixture("hand_edited.conf")), 0);

  EXPECT_EQ(gSiteName, "Harbour Site");
  EXPECT_EQ(gBindAddress, "127.0.0.1");
  EXPECT_EQ(gBindPort, 13000);
  EXPECT_EQ(gSiteID, "SITE42");
  EXPECT_EQ(gMembersOnly, 1);
  EXPECT_EQ(gPassworded, 1);
  EXPECT_EQ(gDirFlags & kDirFlagHidden, kDirFlagHidden);
  EXPECT_EQ(gMaxCnctOveride, 50);
  EXPECT_EQ(gAvatarPath, "media/props/");  // a "/" is added to both
  EXPECT_EQ(gAvatarURL, "http://example.org/props/");
  EXPECT_EQ(gBasePath, "media/");
  EXPECT_EQ(gCGIPath, "/");  // empty text reads back as "/"
  EXPECT_EQ(gRating.rated, 1);
  EXPECT_EQ(gRating.nudity, 2);
  EXPECT_EQ(gRating.sex, -1);
  EXPECT_EQ(gRating.language, -1);
  EXPECT_EQ(gRating.violence, -1);

  ASSERT_EQ(gSndList.size(), 2u);
  EXPECT_EQ(gSndList[0].name, "Bell");
  EXPECT_EQ(gSndList[1].file, "horn.wav");

  // The duplicate room 100 is refused with its props; reading goes on.
  auto rs = rooms();
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0]->name, "Gate Room");
  EXPECT_EQ(rs[0]->flags, RmFl_Gate);
  EXPECT_EQ(rs[0]->maxOcc, 20);
  EXPECT_EQ(rs[0]->desc, "gate.rmd");
  EXPECT_EQ(rs[1]->name, "Timeout");  // written without quotes: taken as it stands
  EXPECT_EQ(rs[1]->flags, RmFl_Timeout | RmFl_Hidden | RmFl_Staff);
  EXPECT_EQ(rs[1]->width, 640);
  EXPECT_EQ(rs[1]->height, 480);
  EXPECT_EQ(rs[2]->name, "Lobby");  // no name attribute: the element's text
  EXPECT_EQ(rs[2]->id, 102);

  // Props come back in the reverse of the file order; "#" ids are unscrambled, others plain.
  ASSERT_EQ(rs[0]->looseProps.size(), 2u);
  const Rm_LsPrpRec& first = rs[0]->looseProps.front();
  const Rm_LsPrpRec& second = rs[0]->looseProps.back();
  EXPECT_EQ(first.horz, 30);
  EXPECT_EQ(first.vert, 40);
  EXPECT_TRUE(first.propID == idOfWords(1, 2, 3, 4, 5));
  EXPECT_EQ(second.horz, 10);
  EXPECT_TRUE(second.propID == idOfWords(0xA, 0xB, 0xC, 0xD, 0xE));

  // The writer's exact output: defaults left out, props scrambled in list order.
  EXPECT_EQ(MaConfigText(), readFixture("hand_edited.saved"));
  // What that output leaves out of the file: the unknown element and the duplicate room.
  EXPECT_EQ(MaConfigSkipped(), 2);
}

// Everything a save would drop is counted, so start-up can keep the original first.
TEST_F(Config, WhatCannotBeTakenInIsCounted) {
  struct Case {
    const char* text;
    int skipped;
  } cases[] = {
      {"<sitename port=1>S</sitename>\n<room id=1 name=\"A\" desc= src=></room>\n", 0},
      {"<sitename port=1 colour=red>S</sitename>\n", 1},
      {"<prop horz=1 vert=2 id=#7B3D15C9></prop>\n", 1},
      {"<room id=1 name=\"A\" nolooseprops desc= src=>\n<prop horz=1 vert=2 id=1></prop>\n"
       "<prop horz=3 vert=4 id=2></prop>\n</room>\n",
       2},
      {"<room id=1 name=\"A\" desc= src=>\n<sound src=x>y</sound>\n<odd></odd>\n</room>\n", 2},
      {"<room id=1 name=\"A\" desc= src=></room>\n<room id=1 name=\"B\" desc= src=></room>\n"
       "<room id=2 name=\"C\" desc= src=></room>\n",
       1},
      // Text between elements is passed over; white space is not text.
      {"\xEF\xBB\xBF<sitename port=1>S</sitename>\n", 1},
      {" \r\n\t<sitename port=1>S</sitename>\nnotes\n<room id=1 name=\"A\" desc= src=></room>\n",
       1},
  };
  for (const Case& c : cases) {
    SiteReset();
    ASSERT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(MaConfigSkipped(), c.skipped) << c.text;
  }
}

// A check of the site is told each thing the reader could not take in, at the line and column
// where it stands, in the order it meets them (a room's props from the last one).
TEST_F(Config, UnderACheckWhatIsNotReadIsNamedWithItsPlace) {
  gCheckOnly = true;
  ASSERT_EQ(Parse("<sitename port=1 colour=red>S</sitename>\r\n"
                  "<room id=1 name=\"A\" desc= src=></room>\n"
                  "\t<room id=1 name=\"B\" desc= src=></room>\n"
                  "<room id=2 name=\"C\" nolooseprops desc= src=>\n"
                  "\t<prop horz=1 vert=2 id=1></prop>\n"
                  "\t<odd x=1></odd>\n"
                  "</room> notes\n"
                  "<future>thing\nmore</future>\n"
                  "<prop></prop>\n"),
            0);
  std::vector<std::string> lines;
  for (const MaFindingRec& f : MaCheckFindings()) lines.push_back(MaFindingLine(f));
  const std::string file = path();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       file + ":1:18: the unknown attribute colour of <sitename> is not read",
                       file + ":3:2: room 1 \"B\" is not read: an earlier room has its id",
                       file + ":6:2: the unknown element <odd x=1> is not read",
                       file + ":5:2: a loose prop in room 2, which takes none, is not read",
                       file + ":7:9: text outside any element (notes) is not read",
                       file + ":8:1: the unknown element <future>thing is not read",
                       file + ":10:1: <prop> outside a room is not read",
                   }));
  EXPECT_EQ(MaConfigSkipped(), static_cast<int>(lines.size()));
  EXPECT_EQ(MaConfigPlace("room").line, 4u);  // the last room read

  // A file that stops being readable is named where the element that cannot be read starts.
  const std::pair<std::string, std::string> unreadable[] = {
      {"<sitename>S</sitename>\n\n  <room id=1 name=\"A\"",
       ":3:3: <room> is cut short or never closed: the file cannot be read from here on"},
      {"<sitename>S</sitename>\n words",
       ":2:2: text that is no element: the file cannot be read from here on"},
  };
  for (const auto& [text, line] : unreadable) {
    SiteReset();
    gCheckOnly = true;
    EXPECT_EQ(Parse(text), -1);
    ASSERT_EQ(MaCheckFindings().size(), 1u) << text;
    EXPECT_EQ(MaFindingLine(MaCheckFindings()[0]), file + line);
  }

  // Outside a check nothing is collected.
  SiteReset();
  ASSERT_EQ(Parse("<sitename colour=red>S</sitename>\n"), 0);
  EXPECT_EQ(MaConfigSkipped(), 1);
  EXPECT_TRUE(MaCheckFindings().empty());
}

// Under a check, a value a start does not keep as written (ValueForms,
// AbsurdlyLongNamesAndValuesAreCutToTheirFields) is named where it stands, with what is taken.
TEST_F(Config, UnderACheckValuesTakenOtherwiseAreNamed) {
  const std::string names(70, 'n'), folder(600, 'c');
  const struct {
    std::string text, finding;
  } cases[] = {
      {"<sitename port=+80x>S</sitename>", "1:11: port=+80x of <sitename> is taken as 80"},
      {"<sitename port>S</sitename>", "1:11: port= of <sitename> is taken as 0"},
      {"<sitename maxocc=-1>S</sitename>", "1:11: maxocc=-1 of <sitename> is taken as 65535"},
      {"<room id=70000 desc= src=></room>", "1:7: id=70000 of <room> is taken as 4464"},
      {"<room id=1 name=\"" + names + "\" desc= src=></room>",
       "1:12: name=\"" + names.substr(0, 39) + " of <room> is taken as its first 64 of 70 "
       "characters"},
      {"<room id=1 desc= src=>\n\t<prop horz=40000 id=1></prop>\n</room>",
       "2:8: horz=40000 of <prop> is taken as -25536"},
      {"<room id=1 desc= src=>\n\t<prop id=#12345678z></prop>\n</room>",
       "2:8: id=#12345678z of <prop> is taken as #123456787B3D15C97B3D15C97B3D15C97B3D15C9"},
      {"<rating nudity=99999></rating>", "1:9: nudity=99999 of <rating> is taken as -31073"},
      {"<caps relay=0></caps>", "1:7: relay=0 of <caps> is taken as 1"},
      {"<web connections=-3></web>", "1:6: connections=-3 of <web> is taken as 1"},
      {"<dirserver port=1e3>d</dirserver>", "1:12: port=1e3 of <dirserver> is taken as 1"},
      {"<cgipath>" + folder + "</cgipath>",
       "1:1: the text of <cgipath> is taken as its first 510 of 600 characters and a \"/\""},
  };
  for (const auto& c : cases) {
    SiteReset();
    gCheckOnly = true;
    ASSERT_EQ(Parse(c.text + "\n"), 0) << c.text;
    std::vector<std::string> lines;
    for (const MaFindingRec& f : MaCheckFindings()) lines.push_back(MaFindingLine(f));
    EXPECT_EQ(lines, std::vector<std::string>{path() + ":" + c.finding}) << c.text;
    EXPECT_EQ(MaCheckProblems(), 1u);
  }
}

TEST_F(Config, SaveWritesTheFileAtomicallyAndReadsBackTheSameSite) {
  gConfigFile = path();
  gSiteName = "Round Trip";
  gSiteID = "abc";
  gBindPort = 40000;  // above the signed 16-bit range, written as it is
  gImgURL = "http://example.org/icon.png";
  gPidPath = "vorda.pid";
  gDirInfoPath = "live.txt";
  gDescription = "A quiet place";
  gBasePath = "media/";  // directories that end in "/" read back unchanged
  gBaseURL = "http://example.org/";
  gAvatarPath = "media/props/";
  gAvatarURL = "http://example.org/props/";
  gCGIPath = "cgi-bin/";
  UsAddSound("Bell", "bell.wav");
  ASSERT_EQ(RmAddRoom(7, 0x7FF, 16, 512, 384, "All Flags", "d.rmd", "s.rmd", nullptr), 0);
  std::uint32_t room = 0;
  ASSERT_EQ(RmAddRoom(8, 0, 16, 512, 384, "Props", "", "", &room), 0);
  PrPropID id = idOfWords(0xDEADBEEF, 0, 0xFFFFFFFF, 0x12345678, 0x80000001);
  RmAddLooseProp(room, id, -5, 300);

  ASSERT_EQ(MaSaveConfig(), 0);
  std::string saved = dir_.read("vorda.conf");
  EXPECT_NE(saved.find(" port=40000 "), std::string::npos) << saved;
  EXPECT_NE(saved.find("<room id=7 name=\"All Flags\" gate members nocyborg timeout private "
                       "hidden staff nolooseprops nopaint nowhisper nospoof desc=d.rmd "
                       "src=s.rmd></room>\n<room id=8 name=\"Props\" desc= src=>\n\t<prop "
                       "horz=-5 vert=300 id=#96636816"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find("<siteimg>http://example.org/icon.png</siteimg>\n<pidfile>vorda.pid"
                       "</pidfile>\n<liveinfofile>live.txt</liveinfofile>\n<description>A "
                       "quiet place</description>\n<sound"),
            std::string::npos)
      << saved;
  // Nothing but the configuration is left in the folder (no temporary file).
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.exists();
  EXPECT_EQ(files, 1);

  SiteReset();
  gCheckOnly = true;  // and a check finds every value taken as written
  ASSERT_EQ(MaParseConfig(path().c_str()), 0);
  EXPECT_EQ(MaCheckProblems(), 0u);
  EXPECT_EQ(gBindPort, 40000);
  EXPECT_EQ(gSiteID, "abc");
  EXPECT_EQ(gDescription, "A quiet place");
  auto rs = rooms();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0]->flags, 0x7FFu);
  ASSERT_EQ(rs[1]->looseProps.size(), 1u);
  const Rm_LsPrpRec& lp = rs[1]->looseProps.front();
  EXPECT_TRUE(lp.propID == id);  // scrambled on the way out, unscrambled on the way in
  EXPECT_EQ(lp.horz, -5);
  EXPECT_EQ(lp.vert, 300);
  EXPECT_EQ(MaConfigText(), saved);
}

TEST_F(Config, ScramblingIsPairSwapThenMask) {
  EXPECT_EQ(MaScrambleID(0), 0x7B3D15C9u);
  EXPECT_EQ(MaScrambleID(1), 0x7B3D15CBu);
  EXPECT_EQ(MaScrambleID(0xAAAAAAAA), 0x55555555u ^ 0x7B3D15C9u);
  for (std::uint32_t w : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu})
    EXPECT_EQ(MaUnscrambleID(MaScrambleID(w)), w);
}

TEST_F(Config, PropsSwapOrderAtEachReadAndSave) {
  ASSERT_EQ(Parse("<room id=1 name=\"r\" desc= src=>\n"
                  "\t<prop horz=1 vert=0 id=00000001></prop>\n"
                  "\t<prop horz=2 vert=0 id=00000002></prop>\n</room>\n"),
            0);
  std::string once = MaConfigText();
  auto a = once.find("horz=1 ");
  auto b = once.find("horz=2 ");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, a);  // B then A
  // A missing id gives five zero words; a short one fills only its words.
  SiteReset();
  ASSERT_EQ(Parse("<room id=1 desc= src=>\n<prop horz=3></prop><prop id=#7B3D15CB></prop>\n"
                  "</room>\n"),
            0);
  auto rs = rooms();
  ASSERT_EQ(rs[0]->looseProps.size(), 2u);
  EXPECT_TRUE(rs[0]->looseProps.front().propID == idOfWords(1, 0, 0, 0, 0));
  EXPECT_TRUE(rs[0]->looseProps.back().propID == PrPropID{});
}

TEST_F(Config, ValueForms) {
  gBindAddress = "10.9.8.7";
  ASSERT_EQ(Parse("<sitename port=+80x maxocc=-1>S</sitename>\n"
                  "<room id=70000 maxocc=junk width=70000 desc= src=>\n</room>\n"
                  "<profileurl src=pages/me.html>http://example.org/me.html</profileurl>\n"
                  "<rating sex=3 lang=4 violence=5 bogus></rating>\n"),
            0);
  EXPECT_EQ(gBindPort, 80);
  EXPECT_EQ(gMaxCnctOveride, 65535);       // stored in the field's width
  EXPECT_EQ(gBindAddress, "10.9.8.7");     // absent attribute leaves the global
  EXPECT_EQ(gProfilePath, "pages/me.html");  // profile texts are not normalised
  EXPECT_EQ(gProfileURL, "http://example.org/me.html");
  EXPECT_EQ(gRating.rated, 1);
  EXPECT_EQ(gRating.nudity, -1);
  EXPECT_EQ(gRating.violence, 5);
  auto rs = rooms();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0]->id, 70000 & 0xFFFF);
  EXPECT_EQ(rs[0]->maxOcc, 0);
  EXPECT_EQ(rs[0]->width, static_cast<std::int16_t>(70000));
}

TEST_F(Config, WriterLeavesOutDefaults) {
  ASSERT_EQ(RmAddRoom(9, 0, 16, 512, 384, "Plain", "", "", nullptr), 0);
  EXPECT_EQ(MaConfigText(),
            "<sitename address=0.0.0.0 port=12005>No Name</sitename>\n"
            "<propurl src=></propurl>\n"
            "<baseurl src=></baseurl>\n"
            "<profileurl src=></profileurl>\n"
            "<siteurl></siteurl>\n"
            "<cgipath></cgipath>\n"
            "<room id=9 name=\"Plain\" desc= src=></room>\n");
}

// Caps an operator changed are kept across saves; the others stay out of the file.
TEST_F(Config, CapsReadBackAndOnlyChangedOnesAreWritten) {
  ASSERT_EQ(Parse("<caps relay=2048 looseprops=0 propcache=512 loopback></caps>"), 0);
  EXPECT_EQ(MaConfigSkipped(), 0);
  EXPECT_EQ(gCaps.relay, 2048u);
  EXPECT_EQ(gCaps.looseProps, 1u);  // none at all would forbid every drop
  EXPECT_EQ(gCaps.propCache, MaCapsRec{}.propCache);
  EXPECT_EQ(gCaps.propData, MaCapsRec{}.propData);
  std::string text = MaConfigText();
  EXPECT_TRUE(gCaps.loopback);
  EXPECT_NE(text.find("<caps relay=2048 looseprops=1 loopback></caps>\n"), std::string::npos)
      << text;

  SiteReset();
  gCheckOnly = true;  // what was written is taken as written
  dir_.write("vorda.conf", text);
  ASSERT_EQ(MaParseConfig(path().c_str()), 0);
  EXPECT_EQ(MaCheckProblems(), 0u);
  EXPECT_EQ(gCaps.relay, 2048u);
  EXPECT_EQ(gCaps.looseProps, 1u);
  EXPECT_TRUE(gCaps.loopback);
  EXPECT_NE(MaConfigText().find("<caps relay=2048 looseprops=1 loopback></caps>\n"),
            std::string::npos);
}

// Flood rates an operator changed are kept across saves, the others stay out of the file; a
// count alone is a rate a second, and zero or absurd parts are taken within their bounds.
TEST_F(Config, FloodRatesReadBackAndOnlyChangedOnesAreWritten) {
  ASSERT_EQ(Parse("<flood talk=20/4 move=90 rooms=30/5 logon=0/99999999 loopback></flood>"), 0);
  EXPECT_EQ(MaConfigSkipped(), 0);
  const MaFloodRec defaults;
  EXPECT_EQ(gFlood.talk, (MaRateRec{20, 4}));
  EXPECT_EQ(gFlood.move, (MaRateRec{90, 1}));
  EXPECT_EQ(gFlood.logon, (MaRateRec{1, limits::kMaxFloodSeconds}));
  EXPECT_EQ(gFlood.rooms, defaults.rooms);  // set to its default: nothing to write
  EXPECT_EQ(gFlood.face, defaults.face);
  EXPECT_EQ(gFlood.props, defaults.props);
  EXPECT_TRUE(gFlood.loopback);
  const std::string element = "<flood talk=20/4 move=90/1 logon=1/86400 loopback></flood>\n";
  std::string text = MaConfigText();
  EXPECT_NE(text.find(element), std::string::npos) << text;

  SiteReset();
  dir_.write("vorda.conf", text);
  ASSERT_EQ(MaParseConfig(path().c_str()), 0);
  EXPECT_EQ(gFlood.talk, (MaRateRec{20, 4}));
  EXPECT_EQ(gFlood.move, (MaRateRec{90, 1}));
  EXPECT_EQ(gFlood.logon, (MaRateRec{1, limits::kMaxFloodSeconds}));
  EXPECT_TRUE(gFlood.loopback);
  EXPECT_NE(MaConfigText().find(element), std::string::npos);
}

// The web element reads back whole; a site without one keeps a file without it (above).
TEST_F(Config, WebListenerReadsBack) {
  ASSERT_EQ(Parse("<web port=12080 address=127.0.0.1 src=../web connections=0></web>"), 0);
  EXPECT_EQ(MaConfigSkipped(), 0);
  EXPECT_EQ(gWeb.port, 12080);
  EXPECT_EQ(gWeb.address, "127.0.0.1");
  EXPECT_EQ(gWeb.folder, "../web");
  EXPECT_EQ(gWeb.connections, 1u);  // none at all would serve nobody
  std::string text = MaConfigText();
  EXPECT_NE(text.find("<web port=12080 address=127.0.0.1 src=../web connections=1></web>\n"),
            std::string::npos)
      << text;
  SiteReset();
  ASSERT_EQ(Parse("<web port=12080></web>"), 0);
  EXPECT_NE(MaConfigText().find("<web port=12080></web>\n"), std::string::npos);
}

// IPv6 bind addresses hold no blank, ">", "=" or quote: written bare, they read back as they
// were, with brackets or without, for the site and for the web listener.
TEST_F(Config, IPv6BindAddressesReadBackAsWritten) {
  for (const char* address : {"::", "::1", "[::1]", "2001:db8::7", "fe80::1%eth0"}) {
    SiteReset();
    gBindAddress = address;
    gWeb.port = 12080;
    gWeb.address = address;
    std::string text = MaConfigText();
    SiteReset();
    ASSERT_EQ(Parse(text), 0) << text;
    EXPECT_EQ(MaConfigSkipped(), 0) << text;
    EXPECT_EQ(gBindAddress, address) << text;
    EXPECT_EQ(gWeb.address, address) << text;
  }
}

// The metrics element reads back whole. An allow list that cannot be read, or that its field
// could only hold cut (where "/24" could become "/2"), is not taken and counts as skipped.
TEST_F(Config, MetricsReadBackAndABadAllowListIsNotTaken) {
  const std::string element =
      "<metrics port=9105 address=127.0.0.1 allow=10.0.0.0/8,::1></metrics>\n";
  ASSERT_EQ(Parse(element), 0);
  EXPECT_EQ(MaConfigSkipped(), 0);
  EXPECT_EQ(gMetrics.port, 9105);
  EXPECT_EQ(gMetrics.address, "127.0.0.1");
  EXPECT_EQ(gMetrics.allow, "10.0.0.0/8,::1");
  EXPECT_NE(MaConfigText().find(element), std::string::npos) << MaConfigText();

  std::string tooLong;
  while (tooLong.size() <= gMetrics.allow.capacity()) tooLong += "10.0.0.1/24,";
  tooLong += "10.0.0.1/24";
  for (const std::string& allow : {std::string("10.0.0.0/33"), std::string("localhost"), tooLong}) {
    SiteReset();
    ASSERT_EQ(Parse("<metrics port=9105 allow=" + allow + "></metrics>"), 0);
    EXPECT_EQ(MaConfigSkipped(), 1) << allow;
    EXPECT_TRUE(gMetrics.allow.empty()) << allow;
    EXPECT_NE(MaConfigText().find("<metrics port=9105></metrics>\n"), std::string::npos);
  }
  SiteReset();
  EXPECT_EQ(MaConfigText().find("<metrics"), std::string::npos);
}

TEST_F(Config, EmptyAndWhitespaceFiles) {
  EXPECT_EQ(Parse(""), 0);
  EXPECT_EQ(gSiteName, "No Name");
  EXPECT_EQ(Parse(" \n\t\r\n"), -1);
  // Text after the last element that holds no "<" fails the read.
  EXPECT_EQ(Parse("<sitename>A</sitename>\ntrailing"), -1);
  EXPECT_EQ(gSiteName, "A");  // what came before the error stays applied
  EXPECT_EQ(MaParseConfig(dir_.file("missing.conf").c_str()), ENOENT);
}

TEST_F(Config, FileCutAnywhereNeverCrashes) {
  const std::string whole = readFixture("hand_edited.conf");
  for (bool check : {false, true}) {  // a check also names a place for each finding
    for (std::size_t len = 0; len < whole.size(); ++len) {
      SiteReset();
      gCheckOnly = check;
      int err = Parse(whole.substr(0, len));
      ASSERT_TRUE(err == 0 || err == -1) << len << ": " << err;
      for (const MaFindingRec& f : MaCheckFindings())
        ASSERT_TRUE(f.place.kind == MaPlaceRec::kWhole || f.place.line >= 1) << MaFindingLine(f);
    }
  }
  // Cut inside the site name's text, or inside a room before its closing tag: a parse error.
  SiteReset();
  EXPECT_EQ(Parse("<sitename address=0.0.0.0 port=12005>My Si"), -1);
  EXPECT_EQ(Parse(whole.substr(0, whole.find("</room>"))), -1);
}

TEST_F(Config, BinaryFileIsAParseErrorAndAppliesNothing) {
  std::string bytes = "<sitename>Binary</sitename>";
  bytes += std::string("\0\x01\x02<room id=5>\xff\xfe", 12);
  EXPECT_EQ(Parse(bytes), -1);
  EXPECT_EQ(gSiteName, "No Name");
}

TEST_F(Config, AbsurdlyLongNamesAndValuesAreCutToTheirFields) {
  std::string huge(100000, 'x');
  std::string text = "<sitename address=" + huge + " id=" + huge + ">" + huge + "</sitename>\n" +
                     "<baseurl src=" + huge + ">" + huge + "</baseurl>\n" +
                     "<description>" + huge + "</description>\n" +
                     "<sound src=" + huge + ">" + huge + "</sound>\n" +
                     "<room id=1 name=\"" + huge + "\" desc=" + huge + " src=" + huge +
                     ">\n</room>\n<" + huge + ">\n<sitename " + huge + "=1>N</sitename>\n";
  ASSERT_EQ(Parse(text), 0);
  EXPECT_EQ(gBindAddress.size(), 255u);
  EXPECT_EQ(gSiteID.size(), 32u);
  EXPECT_EQ(gSiteName, "N");
  EXPECT_EQ(gDescription.size(), 1023u);
  EXPECT_EQ(gBasePath.size(), 511u);
  EXPECT_EQ(gBasePath.view().back(), '/');  // the "/" still fits
  EXPECT_EQ(gBaseURL.view().back(), '/');
  ASSERT_EQ(gSndList.size(), 1u);
  EXPECT_EQ(gSndList[0].name.size(), 32u);
  EXPECT_EQ(gSndList[0].file.size(), 32u);
  auto rs = rooms();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0]->name.size(), 64u);
  EXPECT_EQ(rs[0]->desc.size(), 511u);  // attribute values are cut at 1023 first
}

TEST_F(Config, OversizedFileIsRefusedUnread) {
  dir_.write("vorda.conf", "");
  ASSERT_EQ(::truncate(path().c_str(), 64L * 1024 * 1024), 0);  // sparse: costs no disk
  EXPECT_EQ(MaParseConfig(path().c_str()), EFBIG);
}

TEST_F(Config, SaveFailureIsReported) {
  gConfigFile = dir_.file("no-such-folder/vorda.conf");
  EXPECT_EQ(MaSaveConfig(), ENOENT);
}

TEST_F(Config, WriterRulesForClientValues) {
  EXPECT_TRUE(MaFitsBareValue("gate.rmd"));
  for (const char* bad : {"a b", "a>b", "a=b", "a\"b", "a\nb", "a\rb"})
    EXPECT_FALSE(MaFitsBareValue(bad)) << bad;
  EXPECT_TRUE(MaFitsQuotedValue("Main <Hall> = x"));
  EXPECT_FALSE(MaFitsQuotedValue("say \"hi\""));
  EXPECT_TRUE(MaFitsElementText("a < b / c"));
  EXPECT_FALSE(MaFitsElementText("x</sitename><room id=1>"));
  // The reader skips the white space that opens an element's text.
  EXPECT_FALSE(MaFitsElementText(" Bell"));
  EXPECT_EQ(MaAsElementText(" \t\r\nBell "), "Bell ");
  EXPECT_EQ(MaAsElementText("  "), "");
}

// A room name written by hand with a double quote cannot be written back between the writer's
// quotes: it loses the quote, once, and then reads back as it is saved.
TEST_F(Config, RoomNameLosesItsDoubleQuotesAndThenReadsBackAsSaved) {
  ASSERT_EQ(Parse("<room id=1 name=Inn\"Yard\" desc= src=></room>\n"
                  "<room id=2 desc= src=>Say \"hi\"</room>\n"),
            0);
  auto rs = rooms();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0]->name.view(), "InnYard");
  EXPECT_EQ(rs[1]->name.view(), "Say hi");
  auto roomsOf = [](const std::string& text) { return text.substr(text.find("<room")); };
  std::string saved = MaConfigText();
  SiteReset();
  ASSERT_EQ(Parse(saved), 0);
  EXPECT_EQ(roomsOf(MaConfigText()), roomsOf(saved));
}

// A sound whose file name the writer could not write back whole (its quoted value cut short
// by the field) is not read, and counted as skipped; a whole quoted one is kept as it is.
TEST_F(Config, SoundThatCannotBeWrittenBackIsSkipped) {
  ASSERT_EQ(Parse("<sound src=\"a long file name that is cut.wav\">Cut</sound>\n"
                  "<sound src=\"bell.wav\">Bell</sound>\n<sound src=horn.wav>Horn</sound>\n"),
            0);
  ASSERT_EQ(gSndList.size(), 2u);
  EXPECT_EQ(gSndList[0].file.view(), "\"bell.wav\"");
  EXPECT_EQ(MaConfigSkipped(), 1);
  auto soundsOf = [](const std::string& text) { return text.substr(text.find("<sound")); };
  std::string saved = MaConfigText();
  SiteReset();
  ASSERT_EQ(Parse(saved), 0);
  EXPECT_EQ(soundsOf(MaConfigText()), soundsOf(saved));
}

// An attribute's quoted value longer than its field is cut with its closing quote kept: cut
// without it, the saved file would not parse at the next start and the whole site would be lost.
TEST_F(Config, QuotedValueCutToItsFieldStillReadsBackAsSaved) {
  std::string quoted = "\"" + std::string(600, 'q') + " <x> = y\"";
  for (const std::string& element :
       {"<room id=1 desc=" + quoted + " src=gate.rmd>Gate</room>\n",
        "<room id=1 desc=gate.rmd src=" + quoted + ">Gate</room>\n",
        "<baseurl src=" + quoted + ">http://site.test/</baseurl>\n",
        "<propurl src=" + quoted + ">http://site.test/props/</propurl>\n",
        "<web port=8080 src=" + quoted + "></web>\n"}) {
    SiteReset();
    ASSERT_EQ(Parse(element), 0) << element;
    std::string saved = MaConfigText();
    EXPECT_NE(saved.find(std::string(500, 'q') + "\""), std::string::npos) << saved;
    // Absent folder elements are saved empty and read back as "/": compared from the second save.
    for (int reading = 0; reading < 2; ++reading) {
      SiteReset();
      ASSERT_EQ(Parse(saved), 0) << saved;
      if (reading == 0) saved = MaConfigText();
    }
    EXPECT_EQ(MaConfigText(), saved);
  }
}
