// Log-on through real clients: the replies in their order, the refusals with their reasons,
// duplicate connections, identities and names.
#include <gtest/gtest.h>

#include "session/auth.h"
#include "session/group_requests.h"
#include "users/groups.h"
#include "site/sounds.h"
#include "support/server_fixture.h"

namespace {

using Strings = std::vector<std::string>;

class LogOnTest : public ServerFixture {};

// Server payloads carry the message's zero padding after the record.
bool startsWith(const std::string& payload, const std::string& record) {
  // A prefix compare: the zero padding after the record is ignored.
  return payload.compare(0, record.size(), record) == 0;
}

std::uint16_t killReason(const ClMessage& m) {
  PrSv_KillMsgRec k;
  PrDecode(m.payload, k);
  return k.why;
}

}  // namespace

TEST_F(LogOnTest, RepliesComeInTheirOrder) {
  // Site settings are globals read at start, so they are set before Start.
  gSiteName = "Testing Site";
  gAvatarURL = "http://media/props/";
  gBaseURL = "http://media/";
  Start();
  VordaClient& c = LogOn("Alice", 77);
  std::vector<ClMessage> got = Take(c);
  // The first pass after the accept broadcasts the new user count to everyone, this
  // connection included; the log-on replies follow.
  EXPECT_EQ(Codes(got), (Strings{"UsCt", "PUrl", "BUrl", "UAre", "Perm", "Grup", "SNme", "UsCt",
                                 "SvCp"}));
  // Checks the count before the indexed reads below.
  ASSERT_EQ(got.size(), 9u);
  // The explicit length keeps the terminating zero, which a plain C-string constructor would stop
  // at.
  EXPECT_TRUE(startsWith(got[1].payload, std::string("http://media/props/\0", 20)));
  EXPECT_TRUE(startsWith(got[2].payload, std::string("http://media/\0", 14)));
  USUserRec* u = UserOf(c);
  ASSERT_NE(u, nullptr);
  // UAre carries the user's ref as a u32.
  EXPECT_TRUE(startsWith(got[3].payload, PrEncodeU32(u->ref)));
  EXPECT_TRUE(startsWith(got[4].payload, PrEncodeU32(0x103)));  // Freeman's permissions
  PrSv_UsrGrpRec grp;
  ASSERT_TRUE(PrDecode(got[5].payload, grp));
  EXPECT_EQ(grp.rank, 1);
  EXPECT_EQ(grp.name, "Freeman");
  EXPECT_TRUE(startsWith(got[6].payload, std::string("Testing Site\0", 13)));
  // Both UsCt replies carry the count 1: the first from the pass after the accept, the second from
  // the log-on.
  EXPECT_TRUE(startsWith(got[7].payload, PrEncodeU16(1)));
  EXPECT_TRUE(startsWith(got[8].payload, PrEncodeU16(1)));
  EXPECT_EQ(u->name, "Alice");
  // The identity record holds a face colour of 0, and the user ends up with 0xCCCC00.
  EXPECT_EQ(u->faceColor, 0xCCCC00u);  // 0 in the record
  EXPECT_EQ(u->state, UsSt_Active);
  EXPECT_NE(Log().find("SignOn 1 \"Alice\""), std::string::npos);
}

TEST_F(LogOnTest, RatedSiteAndSoundsAddTheirReplies) {
  // Five values are set, but the Rtng payload holds only the last four.
  gRating = {1, 2, 3, 4, 5};
  UsAddSound("bell", "bell.wav");
  Start();
  VordaClient& c = LogOn("Bob", 5);
  std::vector<ClMessage> got = Take(c);
  EXPECT_EQ(Codes(got), (Strings{"UsCt", "Rtng", "PUrl", "BUrl", "UAre", "Perm", "Grup", "SdLs",
                                 "SNme", "UsCt", "SvCp"}));
  ASSERT_EQ(got.size(), 11u);
  EXPECT_TRUE(startsWith(got[1].payload, PrEncode(PrSv_RatingRec{2, 3, 4, 5})));
  WireReader r(got[7].payload);
  EXPECT_EQ(r.u32(), 1u);   // numSnds
  // Each element holds two 33-byte texts, the name and the file, so elmSize is 66.
  EXPECT_EQ(r.u32(), 66u);  // elmSize
  FixedText<33> name, file;
  r.text(name, 33);
  r.text(file, 33);
  EXPECT_EQ(name, "bell");
  EXPECT_EQ(file, "bell.wav");
}

TEST_F(LogOnTest, RefusalsSendOneKillWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void()> site;
    std::string authName, authPass;
    std::uint16_t why;
  } cases[] = {
      {"no password", [] { gPassworded = 1; }, "", "", UsKill_NoPassword},
      {"bad password", [] { gPassworded = 1; }, "Lord", "wrong", UsKill_BadPassword},
  };
  Start();
  for (const Case& c : cases) {
    // Resets the site before each case so one case's settings do not carry into the next; c.site()
    // then applies this case's settings.
    MaResetSettings();
    c.site();
    PrCl_IdentRec id = VordaClient::Identity("Eve", 9);
    id.AuthName = c.authName;
    id.AuthPass = c.authPass;
    VordaClient& client = LogOn(id);
    ASSERT_TRUE(WaitClosed(client)) << c.what;
    std::vector<ClMessage> got = Take(client);
    ASSERT_FALSE(got.empty()) << c.what;
    EXPECT_EQ(PrCodeText(got.back().code), "Kill") << c.what;
    EXPECT_EQ(killReason(got.back()), c.why) << c.what;
    // A refusal sends exactly one Kill, and it is the last message.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto& m) { return m.code == Msg_Kill; }), 1);
    EXPECT_FALSE(Has(client, Msg_UAre)) << c.what;
  }
  // No refused user remains counted.
  EXPECT_EQ(gNumUsers, 0);
}

TEST_F(LogOnTest, MembersOnlySiteRefusesGuests) {
  // A groups file holding only the guests' group leaves log-on's group 1 undefined, and an
  // undefined group counts as the guests'.
  WriteFile("groups", std::string("\x01\x00", 2) + std::string(44, '\0'));
  gMembersOnly = 1;
  Start();
  VordaClient& c = LogOn("guest", 4);
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_EQ(killReason(*WaitFor(c, Msg_Kill)), UsKill_MembersOnly);
}

TEST_F(LogOnTest, SiteCapAdmitsExactlyItsNumberOfUsers) {
  // With a cap of 3, the third user is still admitted and the fourth gets SiteFull.
  gMaxCnctOveride = 3;
  Start();
  LogOn("one", 1);
  LogOn("two", 2);
  VordaClient& three = LogOn("three", 3);
  EXPECT_TRUE(Has(three, Msg_UAre));
  VordaClient& four = LogOn("four", 4);
  ASSERT_TRUE(WaitClosed(four));
  EXPECT_EQ(killReason(*WaitFor(four, Msg_Kill)), UsKill_SiteFull);
}

TEST_F(LogOnTest, PrivateSiteAdmitsAuthenticatedUsers) {
  gPassworded = 1;
  Start();
  PrCl_IdentRec id = VordaClient::Identity("Boss", 11);
  id.AuthName = "Lord";
  id.AuthPass = "Keep*Tower";
  VordaClient& c = LogOn(id);
  ASSERT_TRUE(Has(c, Msg_UAre));
  // The authenticated group (Lord, 2) differs from the log-on group, so log-on authenticates.
  ASSERT_TRUE(PumpUntil([&] { return UserOf(c) && UserOf(c)->group == 2; }));
  EXPECT_EQ(UserOf(c)->authName, "Lord");
  // Lords receive pages, so the new Lord hears of itself too.
  EXPECT_EQ(ServerTexts(Take(c)),
            (Strings{"You now have Lord privileges", "Boss given Lord privileges"}));
}

TEST_F(LogOnTest, MissingIdentityWordDropsWithoutKill) {
  Start();
  // An identity word of 0 ends the connection without a Kill or a UAre.
  PrCl_IdentRec id = VordaClient::Identity("ghost", 0);
  VordaClient& c = LogOn(id);
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_FALSE(Has(c, Msg_Kill));
  EXPECT_FALSE(Has(c, Msg_UAre));
}

TEST_F(LogOnTest, NamesFollowTheNameRule) {
  Start();
  struct Case {
    std::string nick, expect;
  } cases[] = {
      {std::string(32, 'n'), std::string(32, 'n')},
      {"!!! ...", "Freeman "},  // followed by the user number
      {"", "Freeman "},
      {"x", "x"},
  };
  std::uint32_t uuid = 100;
  for (const Case& c : cases) {
    VordaClient& client = LogOn(c.nick, ++uuid);
    USUserRec* u = UserOf(client);
    ASSERT_NE(u, nullptr) << c.nick;
    std::string expect = c.expect;
    // An expectation ending in a space is completed with the user's ID: a name of 32 characters is
    // kept whole, while an empty one or one like "!!! ..." becomes "Freeman <ID>".
    if (expect.back() == ' ') expect += std::to_string(u->ID);
    EXPECT_EQ(u->name, expect);
  }
}

TEST_F(LogOnTest, ShortIdentityRecordReadsZeroFilled) {
  Start();
  VordaClient& c = Connect();
  PrCl_IdentRec id = VordaClient::Identity("Zed", 42);
  // Only the first 16 bytes are sent; everything after them reads as zero, so the name is empty,
  // there is no registration hash and no compression flag.
  c.Send(Msg_Idn2, PrEncode(id).substr(0, 16));  // the UUID and nothing more
  ASSERT_TRUE(PumpUntil([&] { return Has(c, Msg_UAre); }));
  USUserRec* u = UserOf(c);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->UUID[3], 42u);
  EXPECT_EQ(u->name, "Freeman 1");
  EXPECT_EQ(u->regHash[0], 0u);
  EXPECT_EQ(u->flags & UsFl_Compress, 0u);
}

TEST_F(LogOnTest, DuplicateKeyDropsTheOlderConnection) {
  Start();
  // Both connections use key 0xABCDEF01; the newer one wins, and the older one is closed without a
  // Kill.
  VordaClient& first = LogOn("first", 1, 0xABCDEF01);
  VordaClient& second = LogOn("second", 2, 0xABCDEF01);
  ASSERT_TRUE(Has(second, Msg_UAre));
  ASSERT_TRUE(WaitClosed(first));
  EXPECT_FALSE(Has(first, Msg_Kill));
  Settle();
  EXPECT_FALSE(second.closed());
  EXPECT_EQ(gNumUsers, 1);
}

TEST_F(LogOnTest, DuplicateOfMultipleConnectionGroupSharesItsGroup) {
  Start();
  VordaClient& first = LogOn("first", 1, 0x1234);
  // The first connection becomes a Lord (group 2) before the second arrives with the same key and
  // identity.
  first.Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("Keep*Tower"));
  ASSERT_TRUE(PumpUntil([&] { return UserOf(first)->group == 2; }));
  VordaClient& second = LogOn("second", 1, 0x1234);
  PrSv_UsrGrpRec grp;
  ASSERT_TRUE(PrDecode(WaitFor(second, Msg_Grup)->payload, grp));  // the log-on reply
  EXPECT_EQ(grp.name, "Lord");
  EXPECT_EQ(UserOf(second)->group, 2);
  Settle();
  // Here the duplicate does not drop the first connection, and the second takes the Lord group.
  EXPECT_FALSE(first.closed());
}

TEST_F(LogOnTest, SameIdentityWithoutKeyIsADuplicateToo) {
  Start();
  VordaClient& first = LogOn("first", 500);
  // With no key given, the same identity word 500 is enough to make a duplicate; 501 is not.
  LogOn("second", 500);
  EXPECT_TRUE(WaitClosed(first));
  LogOn("third", 501);
  Settle();
  EXPECT_EQ(gNumUsers, 2);
}

TEST_F(LogOnTest, SecondUnidentifiedConnectionFromAnAddressDropsTheFirst) {
  Start();
  VordaClient& first = Connect();
  // A second unidentified connection from the same address closes the first, while the second can
  // still log on.
  VordaClient& second = Connect();
  EXPECT_TRUE(WaitClosed(first));
  EXPECT_NE(Log().find("multiple unknown connects"), std::string::npos);
  second.LogOn(VordaClient::Identity("late", 3));
  EXPECT_TRUE(WaitFor(second, Msg_UAre).has_value());
}

TEST_F(LogOnTest, IdentifyingAgainRunsTheLogOnAgain) {
  Start();
  VordaClient& c = LogOn("before", 61);
  Take(c);
  // Identifying again on the same connection replaces the name and does not count as a duplicate
  // of itself.
  c.LogOn(VordaClient::Identity("after", 61));
  ASSERT_TRUE(WaitFor(c, Msg_UAre).has_value());
  EXPECT_EQ(UserOf(c)->name, "after");
  Settle();
  EXPECT_FALSE(c.closed());  // its own earlier identity is no duplicate
}

TEST_F(LogOnTest, DebugLogTracesTheMessageLoopAndFindsTheListsSound) {
  // With the debug flag set, the message loop logs each received message and each queued send.
  gDebugFlag = 1;
  Start();
  VordaClient& watcher = LogOn("watcher", 1);
  watcher.Send(Msg_Ulls);
  ASSERT_TRUE(WaitFor(watcher, Msg_Ulls).has_value());
  VordaClient& c = LogOn("traced", 2);
  c.Close();
  ASSERT_TRUE(WaitFor(watcher, Msg_UlUd).has_value());
  std::string log = Log();
  // The Idn2 message of the traced log-on is logged with length 192.
  EXPECT_NE(log.find("debug Message = Idn2 Length = 192"), std::string::npos);
  EXPECT_NE(log.find("debug Queing 16 bytes for send"), std::string::npos);
  EXPECT_EQ(log.find("failed verify"), std::string::npos);
}
