// Password guessing through real clients: a connection that keeps failing is slowed and then
// dropped, an address that keeps failing is refused until its block ends, the log names the
// name tried and never the password, and a right password still works.
#include <gtest/gtest.h>

#include "core/limits.h"
#include "session/auth_guard.h"
#include "support/server_fixture.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kWrongText = "Invalid name or password";
constexpr const char* kBlockedText = "Too many failed log-ons from your address; try again later";

class AuthGuardTest : public ServerFixture {
 protected:
  static void Guess(VordaClient& c, const std::string& password,
                    const std::string& name = "Lord") {
    c.Send(Msg_auth, PrEncodeCString(name) + PrEncodeCString(password));
  }
  // The server messages the client receives within a few passes.
  Strings Replies(VordaClient& c) {
    Settle(10);
    return ServerTexts(Take(c));
  }
  VordaClient& Member(const std::string& nick, std::uint32_t uuid) {
    VordaClient& c = LogOn(nick, uuid);
    EXPECT_TRUE(Has(c, Msg_UAre)) << nick;
    Take(c);
    return c;
  }
  // Guesses as fast as it can until the server drops it; the "Kill" reason.
  std::uint16_t GuessUntilDropped(VordaClient& c) {
    for (int i = 0; i < 2 * kAuthDropFailures; ++i) Guess(c, "guess-" + std::to_string(i));
    std::optional<ClMessage> kill = WaitFor(c, Msg_Kill);
    EXPECT_TRUE(WaitClosed(c));
    return kill ? Reason(*kill) : 0;
  }
  static std::uint16_t Reason(const ClMessage& m) {
    PrSv_KillMsgRec k;
    PrDecode(m.payload, k);
    return k.why;
  }
  // Log lines holding `text`.
  int LogCount(const std::string& text) const {
    std::string log = Log();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  }
};

std::string waitText(int seconds) {
  return "Too many failed attempts; try again in " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds");
}

}  // namespace

TEST_F(AuthGuardTest, GuessesOnOneConnectionAreSlowedThenDropped) {
  Start();
  VordaClient& bystander = Member("bystander", 1);
  VordaClient& c = Member("mallory", 2);
  for (int i = 0; i < kAuthFreeFailures; ++i) Guess(c, "secret-" + std::to_string(i));
  EXPECT_EQ(Replies(c), Strings(kAuthFreeFailures, kWrongText));

  // During the wait even the right password is not looked at, and the attempt counts.
  Guess(c, "Keep*Tower");
  EXPECT_EQ(Replies(c), (Strings{waitText(1)}));
  EXPECT_EQ(UserOf(c)->group, 1);
  Advance(2);  // the fourth failure made the wait 2 seconds
  Guess(c, "secret-late");
  EXPECT_EQ(Replies(c), (Strings{kWrongText}));

  EXPECT_EQ(GuessUntilDropped(c), UsKill_BadPassword);
  EXPECT_EQ(LogCount(" AuthFail "), kAuthDropFailures);  // what followed the drop was discarded
  EXPECT_EQ(LogCount("AuthFail #2 127.0.0.1 \"Lord\" wrong password, failure 1"), 1);
  EXPECT_EQ(LogCount("\"Lord\" too soon, failure 4"), 1);
  EXPECT_EQ(LogCount("Discnct #2 127.0.0.1 10 failed passwords"), 1);
  EXPECT_EQ(LogCount("secret"), 0);
  EXPECT_EQ(LogCount("guess-"), 0);
  EXPECT_EQ(LogCount("Keep*Tower"), 0);

  bystander.Send(Msg_ARmI);  // still answered
  EXPECT_TRUE(WaitFor(bystander, Msg_ARmI).has_value());
  EXPECT_FALSE(bystander.closed());
}

TEST_F(AuthGuardTest, RightPasswordAfterWrongOnesWorksAndClearsTheConnectionsCount) {
  Start();
  VordaClient& c = Member("forgetful", 3);
  for (int i = 0; i < kAuthFreeFailures; ++i) Guess(c, "typo");
  Replies(c);
  Advance(kAuthFirstWait);
  Guess(c, "Keep*Tower");
  EXPECT_EQ(Replies(c),
            (Strings{"You now have Lord privileges", "forgetful given Lord privileges"}));
  EXPECT_EQ(UserOf(c)->group, 2);

  // Counting starts again; a Lord guessing is counted like anybody.
  for (int i = 0; i <= kAuthFreeFailures; ++i) Guess(c, "typo", "someone");
  Strings want(kAuthFreeFailures, kWrongText);
  want.push_back(waitText(1));
  EXPECT_EQ(Replies(c), want);
}

TEST_F(AuthGuardTest, AnAddressThatKeepsFailingIsRefusedUntilItsBlockEnds) {
  static_assert(kAuthAddressFailures == 2 * kAuthDropFailures, "two guessers fill the window");
  Start();
  VordaClient& member = Member("member", 1);

  // Failures older than the window are forgotten.
  EXPECT_EQ(GuessUntilDropped(Member("early", 10)), UsKill_BadPassword);
  Advance(kAuthAddressWindow);
  EXPECT_EQ(GuessUntilDropped(Member("first", 11)), UsKill_BadPassword);
  EXPECT_EQ(LogCount("AuthBlk"), 0);

  EXPECT_EQ(GuessUntilDropped(Member("second", 12)), UsKill_AddressBlocked);
  EXPECT_EQ(LogCount("AuthBlk 127.0.0.1 blocked for 900 seconds after 20 failures"), 1);

  // Users from the address who are on stay on, but their passwords are refused unchecked.
  Guess(member, "Keep*Tower");
  EXPECT_EQ(Replies(member), (Strings{kBlockedText}));
  EXPECT_EQ(UserOf(member)->group, 1);

  VordaClient& refused = LogOn("third", 13);
  ASSERT_TRUE(WaitClosed(refused));
  std::optional<ClMessage> kill = WaitFor(refused, Msg_Kill);
  ASSERT_TRUE(kill.has_value());
  EXPECT_FALSE(Has(refused, Msg_UAre));
  EXPECT_EQ(Reason(*kill), UsKill_AddressBlocked);
  EXPECT_EQ(kill->line,
            "--- disconnected by the server, reason 7: too many log-ons or failed passwords "
            "from your address, try again later");
  EXPECT_EQ(LogCount("Discnct #5 127.0.0.1 address blocked"), 1);

  Advance(kAuthBlockTime);
  VordaClient& later = Member("later", 14);
  Guess(later, "Keep*Tower");
  ASSERT_TRUE(PumpUntil([&] { return UserOf(later)->group == 2; }));
  EXPECT_FALSE(member.closed());
}

TEST_F(AuthGuardTest, PrivateSiteLogOnsCountForTheAddress) {
  gPassworded = 1;
  Start();
  PrCl_IdentRec id = VordaClient::Identity("visitor", 1);
  id.AuthName = "Lord";
  for (int i = 0; i < kAuthAddressFailures; ++i) {
    id.AuthPass = "attempt-" + std::to_string(i);
    VordaClient& c = LogOn(id);
    ASSERT_TRUE(WaitClosed(c));
    EXPECT_EQ(Reason(*WaitFor(c, Msg_Kill)), UsKill_BadPassword) << i;
  }
  EXPECT_EQ(LogCount("\"Lord\" wrong password, failure 1"), kAuthAddressFailures);
  EXPECT_EQ(LogCount("attempt-"), 0);

  id.AuthPass = "Keep*Tower";  // the right password, from a blocked address
  VordaClient& c = LogOn(id);
  ASSERT_TRUE(WaitClosed(c));
  EXPECT_EQ(Reason(*WaitFor(c, Msg_Kill)), UsKill_AddressBlocked);
  Advance(kAuthBlockTime);
  EXPECT_TRUE(Has(LogOn(id), Msg_UAre));
}

// The table of addresses is bounded: a guesser spreading over more addresses than it holds
// makes the oldest be forgotten, block or not; a site reset forgets them all. Records of users
// who are not connected, each failing once, so no connection is dropped.
TEST_F(AuthGuardTest, TheTableOfAddressesIsBoundedAndReset) {
  USUserRec guesser;
  guesser.address = "192.0.2.1";
  auto block = [&] {
    for (int i = 0; i < kAuthAddressFailures; ++i) {
      guesser.authFailures = 0;
      usGuardFailed(&guesser, "Lord");
    }
    return usAddressBlocked(&guesser);
  };
  ASSERT_TRUE(block());
  UsResetSession();
  EXPECT_FALSE(usAddressBlocked(&guesser));

  ASSERT_TRUE(block());
  USUserRec other;
  for (std::size_t i = 1; i < limits::kMaxAuthGuardAddresses; ++i) {
    other.address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    usGuardFailed(&other, "x");
    other.authFailures = 0;
  }
  EXPECT_TRUE(usAddressBlocked(&guesser));  // the table is full, nothing forgotten yet
  other.address = "10.255.0.0";
  usGuardFailed(&other, "x");
  EXPECT_FALSE(usAddressBlocked(&guesser));
}
