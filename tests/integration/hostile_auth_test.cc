// Rows of the hostile-client table about passwords (the table itself is in hostile_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/protocol.h"
#include "session/auth_guard.h"
#include "support/hostile_site.h"

namespace {

// One connection guessing the Lord's password as fast as it can over "auth": only the first
// few guesses are looked at, the rest are refused until a wait has passed, and the guesser is
// dropped; every failure is logged with the name tried, never the password.
void passwordGuessing(HostileSite& site) {
  VordaClient& a = site.LogOn("Guesser");
  for (int i = 0; i < 200; ++i)
    a.Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("guess-" + std::to_string(i)));
  ASSERT_TRUE(site.WaitForClose(a));
  const auto& got = a.inbox();
  auto checked = std::count_if(got.begin(), got.end(), [](const ClMessage& m) {
    return m.code == Msg_Talk && m.news.who == 0 && m.news.text == "Invalid name or password";
  });
  EXPECT_EQ(checked, kAuthFreeFailures);
  EXPECT_TRUE(HostileSite::Told(a, "Too many failed attempts; try again in"));
  auto kill = std::find_if(got.begin(), got.end(),
                           [](const ClMessage& m) { return m.code == Msg_Kill; });
  ASSERT_NE(kill, got.end());
  EXPECT_EQ(kill->news.number, 6u);  // name or password not accepted
}

void guessesLogged(HostileSite& site) {
  std::string log = site.Log();
  int failures = 0;
  for (std::size_t at = log.find("AuthFail "); at != std::string::npos;
       at = log.find("AuthFail ", at + 1))
    ++failures;
  EXPECT_EQ(failures, kAuthDropFailures);
  EXPECT_TRUE(site.LogHas("\"Lord\" wrong password, failure 1"));
  EXPECT_TRUE(site.LogHas(" failed passwords"));
  EXPECT_FALSE(site.LogHas("guess-"));
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Passwords, Hostile,
                         ::testing::Values(HostileCase{"PasswordGuessing", "", passwordGuessing,
                                                       guessesLogged}),
                         HostileCaseName);
