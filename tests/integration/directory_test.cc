// The directory client against a directory stand-in on loopback: the announcement cycle and
// the site record byte for byte, the id the directory gives and its survival in the
// configuration, messages together, split and badly framed, hidden and unconfigured sites,
// the population rule, time-outs, the live information file as users come and go, and the
// console's directory requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/directory_records.h"
#include "core/limits.h"
#include "directory/directory.h"
#include "rooms_fixture.h"
#include "site/config.h"
#include "support/directory_stub.h"

namespace {

using Message = DirectoryStub::Message;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// "UAre" with a zero-terminated id.
std::string IdFrame(const std::string& id) {
  return DirectoryStub::Frame(Msg_UAre, id + std::string(1, '\0'));
}

class DirectoryTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    ASSERT_NE(stub.port(), 0);
    gDirHost = "127.0.0.1";
    gDirPort = stub.port();
    gSiteName = "Harbour";
  }

  // Runs passes and polls the stand-in and the clients until done() holds.
  bool Until(const std::function<bool()>& done) {
    return PumpUntil([&] {
      stub.Poll();
      return done();
    });
  }

  // A few passes with the stand-in polled, for checking that nothing (more) happens.
  void Turns(int n = 20) {
    for (int i = 0; i < n; ++i) {
      stub.Poll();
      Settle(1);
    }
  }

  // The next message the site sends the stand-in; code 0 after a time-out.
  Message Next() {
    Until([&] {
      for (Message& m : stub.Take()) got_.push_back(m);
      return !got_.empty();
    });
    if (got_.empty()) return {};
    Message m = got_.front();
    got_.erase(got_.begin());
    return m;
  }

  // The site record of the next announcement.
  std::string NextRecord() {
    Message m = Next();
    EXPECT_EQ(m.code, Msg_SvId);
    EXPECT_EQ(m.length, 3424u);
    return m.payload;
  }

  // Ends the current announcement as a directory does: "Dsct", the site's answer, hang up.
  void Finish() {
    stub.Queue(DirectoryStub::Frame(Msg_Dsct, ""));
    EXPECT_EQ(Next().code, Msg_Dsct);
    stub.Hangup();
    EXPECT_TRUE(Until([] { return gDrStatus == drClosed; }));
  }

  DirectoryStub stub;

 private:
  std::vector<Message> got_;
};

}  // namespace

TEST_F(DirectoryTest, AnnouncesTheSiteAndKeepsTheIdItIsGivenAcrossAReload) {
  gSiteURL = "vorda://harbour.example.net:12005/";
  gImgURL = "http://harbour.example.net/icon.png";
  gDescription = "A quiet port.";
  gProfileURL = "http://harbour.example.net/index.html";
  gDrUpdateTime = Now() + 60;  // so the record counts the user below
  Start();
  VordaClient& c = LogOn("Ann", 1);
  ASSERT_TRUE(Has(c, Msg_SvCp));
  EXPECT_EQ(stub.accepted(), 0);
  Advance(60);

  std::string want(3412, '\0');
  want[41] = 1;  // population, big-endian
  const struct {
    std::size_t at;
    std::string text;
  } fields[] = {{42, "vorda://harbour.example.net:12005/"},
                {554, "http://harbour.example.net/icon.png"},
                {1066, "Harbour"},
                {1578, "Vorda Server for Linux 1.1 build 179"},
                {1834, "A quiet port."},
                {2898, "http://harbour.example.net/index.html"}};
  for (const auto& f : fields) want.replace(f.at, f.text.size(), f.text);
  EXPECT_EQ(NextRecord(), want);

  // Two messages in one write: the id, and the directory's "Dsct", answered with an empty one.
  stub.Queue(IdFrame("HARBOUR-7") + DirectoryStub::Frame(Msg_Dsct, ""));
  Message done = Next();
  EXPECT_EQ(done.code, Msg_Dsct);
  EXPECT_EQ(done.length, 16u);
  EXPECT_EQ(done.payload, std::string(4, '\0'));
  EXPECT_EQ(gSiteID, "HARBOUR-7");
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), " id=HARBOUR-7"));

  stub.Hangup();
  ASSERT_TRUE(Until([] { return gDrStatus == drClosed; }));
  EXPECT_EQ(gDrUpdateTime, Now() + 1200);
  EXPECT_TRUE(Contains(Log(), "Closing directory server connection"));

  MaResetSettings();
  ASSERT_EQ(MaParseConfig("vorda.conf"), 0);
  EXPECT_EQ(gSiteID, "HARBOUR-7");
  EXPECT_EQ(gDirPort, stub.port());
  Advance(1200);
  EXPECT_EQ(NextRecord().substr(0, 33), "HARBOUR-7" + std::string(24, '\0'));
}

TEST_F(DirectoryTest, AnIdIsCutTo32CharactersAndOneTheFileCannotHoldIsRefused) {
  Start();
  NextRecord();
  const struct {
    std::string sent;
    std::string kept;
  } cases[] = {
      {std::string(40, 'A'), std::string(32, 'A')},
      {"B-2", "B-2"},
      {"two words", "B-2"},
      {"x><room", "B-2"},
      {"a=b", "B-2"},
      {"tab\there", "B-2"},
  };
  for (const auto& k : cases) {
    stub.Queue(IdFrame(k.sent));
    Turns(5);
    EXPECT_EQ(gSiteID, k.kept) << k.sent;
  }
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), " id=B-2>"));
}

TEST_F(DirectoryTest, AMessageSplitAcrossReadsIsTakenOnceWhole) {
  Start();
  NextRecord();
  std::string frame = IdFrame(std::string(30, 'S'));  // 64 bytes
  stub.Queue(frame.substr(0, 32));
  Turns();
  EXPECT_EQ(gSiteID, "");
  stub.Queue(frame.substr(32));
  EXPECT_TRUE(Until([] { return gSiteID == std::string(30, 'S'); }));
}

TEST_F(DirectoryTest, MessagesAreCutAtTheirLengthAndAHeaderAloneIsAMessage) {
  Start();
  NextRecord();
  // A 20-byte "UAre" and a 12-byte "Dsct" share two blocks, with no padding between them.
  std::string two = DirectoryStub::Frame(Msg_UAre, std::string("N-9\0\0\0\0\0", 8), 20);
  two = two.substr(0, 20) + DirectoryStub::Frame(Msg_Dsct, "", 12).substr(0, 12);
  stub.Queue(two);
  EXPECT_EQ(Next().code, Msg_Dsct);
  EXPECT_EQ(gSiteID, "N-9");
}

TEST_F(DirectoryTest, ALengthThatCannotFrameAMessageClosesTheConnection) {
  Start();
  for (std::uint32_t length : {0u, 8u, 11u, limits::kMaxDirMessageLength + 1, 0xFFFFFFF0u}) {
    NextRecord();
    stub.Queue(DirectoryStub::Frame(Msg_UAre, std::string("BAD\0", 4), length));
    EXPECT_TRUE(Until([&] { return stub.peerClosed(); })) << length;
    EXPECT_TRUE(Until([] { return gDrStatus == drClosed; })) << length;
    EXPECT_TRUE(Contains(Log(), "Directory message of " + std::to_string(length) + " bytes"));
    stub.Hangup();
    Advance(1200);
  }
  EXPECT_EQ(gSiteID, "");
}

TEST_F(DirectoryTest, AHiddenSiteNeverConnects) {
  gDirFlags = kDirFlagHidden;
  Start();
  for (int i = 0; i < 3; ++i) {
    Turns(5);
    Advance(1200);
  }
  Turns(5);
  EXPECT_EQ(stub.accepted(), 0);
  EXPECT_EQ(gDrStatus, drClosed);
  EXPECT_EQ(gDrUpdateTime, Now() + 1200);
}

TEST_F(DirectoryTest, WithoutADirectoryServerTheSiteIsAnnouncedNowhereAndSaysSoOnce) {
  gDirHost.clear();
  gProfilePath = "profile.html";
  Start();
  for (int i = 0; i < 3; ++i) {
    Turns(5);
    Advance(1200);
  }
  EXPECT_EQ(stub.accepted(), 0);
  EXPECT_EQ(Count(Log(), "No directory server configured"), 1);
  EXPECT_EQ(Count(Log(), "Opening directory server connection"), 0);
  EXPECT_TRUE(Contains(dir.read("profile.html"), "<h1>Harbour</h1>"));  // the page is kept
}

TEST_F(DirectoryTest, APopulationChangeBringsTheNextAnnouncementWithin180Seconds) {
  Start();
  NextRecord();
  Finish();
  Advance(5);
  LogOn("Ann", 1);
  EXPECT_EQ(gDrUpdateTime, Now() + 180);
  DrAdjustUpdate(600);  // never postpones
  EXPECT_EQ(gDrUpdateTime, Now() + 180);
  Advance(179);
  Turns();
  EXPECT_EQ(stub.accepted(), 1);
  Advance(1);
  EXPECT_EQ(NextRecord()[41], 1);
  EXPECT_EQ(stub.accepted(), 2);
}

TEST_F(DirectoryTest, ASilentDirectoryIsGivenUpWhenTheUpdateTimeComes) {
  Start();
  NextRecord();
  Advance(1199);
  Turns();
  EXPECT_FALSE(stub.peerClosed());
  EXPECT_EQ(gDrStatus, drOpen);
  Advance(1);
  EXPECT_TRUE(Until([&] { return stub.peerClosed() && gDrStatus == drClosed; }));
  EXPECT_EQ(gDrUpdateTime, Now() + 1200);
}

TEST_F(DirectoryTest, AConnectionThatCannotBeAskedForIsGivenUpAfterItsGrace) {
  gDirHost = "no:such:host";  // a form the network layer refuses before any look-up
  Start();
  Pass();
  EXPECT_EQ(gDrStatus, drOpening);
  EXPECT_EQ(gDrCnctn, 0u);
  EXPECT_TRUE(Contains(Log(), "opening directory server connection"));
  Advance(1200 + 599);
  Pass();
  EXPECT_EQ(gDrStatus, drOpening);
  Advance(1);
  Pass();
  EXPECT_EQ(gDrStatus, drClosing);
  Pass();
  EXPECT_EQ(gDrStatus, drClosed);
  EXPECT_EQ(gDrUpdateTime, Now() + 1200);
}

TEST_F(DirectoryTest, TheNumericAddressServesWhenTheNameFails) {
  gDebugFlag = 1;
  gDirHost = "no:such:host";
  gDirAddress = "127.0.0.1";
  Start();
  NextRecord();
  EXPECT_TRUE(Contains(Log(), "directory failed name address, trying physical"));
}

TEST_F(DirectoryTest, TheLiveFileFollowsUsersComingAndGoing) {
  gDirHost.clear();
  gDirInfoPath = "live.txt";
  gSiteID = "H-1";
  Start();
  Turns(5);
  EXPECT_FALSE(dir.exists("live.txt"));  // the population has not moved from 0
  VordaClient& c = LogOn("Ann", 1);
  EXPECT_TRUE(Until([&] { return dir.exists("live.txt"); }));
  EXPECT_EQ(dir.read("live.txt"), "H-1,1,\"Harbour\"\n");
  c.Close();
  EXPECT_TRUE(Until([&] { return dir.read("live.txt") == "H-1,0,\"Harbour\"\n"; }));
}

// A site that sets no URL of its own is announced and shown to console users with the one
// derived from its address and port. Sent back unchanged with another change, it stays unset and
// so goes on following the port; a URL of the console user's own is kept.
TEST_F(DirectoryTest, ASiteWithoutAURLOfItsOwnIsAnnouncedWithTheDerivedOne) {
  gBindAddress = "127.0.0.1";
  gBindPort = 13001;
  const std::string derived = "vorda://127.0.0.1:13001/?13001";
  AddRoom(100, "Quay", RmFl_Gate);
  Start();
  EXPECT_EQ(std::string(NextRecord().c_str() + 42), derived);
  Finish();
  VordaClient& boss = Enter("boss", 1, 100);
  MakeStaff(boss);
  std::vector<ClMessage> info = Only(Ask(boss, Msg_REDI), Msg_DrIn);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(std::string(info[0].payload.c_str() + 65), derived);

  PrCl_DirInfoRec set;
  set.siteName = "Harbour";
  set.siteURL = derived;
  set.description = "Now described.";
  Ask(boss, Msg_DrIn, PrEncode(set));
  EXPECT_EQ(gDescription, "Now described.");
  EXPECT_EQ(gSiteURL, "");
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "\n<siteurl></siteurl>\n"));

  set.siteURL = "vorda://harbour.example.net/";
  Ask(boss, Msg_DrIn, PrEncode(set));
  EXPECT_EQ(gSiteURL, "vorda://harbour.example.net/");
  EXPECT_TRUE(
      Contains(dir.read("vorda.conf"), "\n<siteurl>vorda://harbour.example.net/</siteurl>\n"));
}

TEST_F(DirectoryTest, ConsoleUsersReadAndSetTheDirectoryInformation) {
  gDirFlags = kDirFlagHidden;
  gSiteURL = "vorda://harbour.example.net:12005/";
  gImgURL = "http://harbour.example.net/icon.png";
  gDescription = "A quiet port.";
  gMembersOnly = 1;
  AddRoom(100, "Quay", RmFl_Gate);
  Start();
  VordaClient& boss = Enter("boss", 1, 100);
  VordaClient& ann = Enter("ann", 2, 100);
  MakeStaff(boss);

  std::vector<ClMessage> info = Only(Ask(boss, Msg_REDI), Msg_DrIn);
  ASSERT_EQ(info.size(), 1u);
  const std::string& p = info[0].payload;
  ASSERT_EQ(p.size(), 2116u);
  EXPECT_EQ(std::string(p.c_str()), "Harbour");
  EXPECT_EQ(std::string(p.c_str() + 65), "vorda://harbour.example.net:12005/");
  EXPECT_EQ(std::string(p.c_str() + 577), "http://harbour.example.net/icon.png");
  EXPECT_EQ(std::string(p.c_str() + 1089), "A quiet port.");
  EXPECT_EQ(p.substr(2113), std::string("\x01\x00\x01", 3));  // hidden, no password, members

  PrCl_DirInfoRec set;
  set.siteName = "Harbour Two";
  set.siteURL = "vorda://two.example.net/";
  set.description = "Busier now </description><room id=5>";
  set.hidden = 1;
  set.reqPass = 1;
  EXPECT_EQ(ServerTexts(Ask(boss, Msg_DrIn, PrEncode(set))),
            (Strings{"The directory information may not contain \"</\""}));
  EXPECT_EQ(gSiteName, "Harbour");

  set.description = "\n  Busier now.";  // kept as the file reads it back
  Take(ann);
  Ask(boss, Msg_DrIn, PrEncode(set));
  std::vector<ClMessage> told = Only(After(ann), Msg_SNme);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].payload.substr(0, 12), std::string("Harbour Two\0", 12));
  EXPECT_EQ(gPassworded, 1);
  EXPECT_EQ(gMembersOnly, 0);
  EXPECT_EQ(gImgURL, "");
  EXPECT_EQ(gDescription, "Busier now.");
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), " hidden private>Harbour Two</sitename>"));

  // A hidden site is announced once after the change, showing it is hidden, and then no more.
  std::string rec = NextRecord();
  EXPECT_EQ(rec.substr(36, 4), std::string("\0\0\0\x01", 4));
  EXPECT_EQ(std::string(rec.c_str() + 1066), "Harbour Two");
  Finish();
  Advance(1200);
  Turns();
  EXPECT_EQ(stub.accepted(), 1);
}
