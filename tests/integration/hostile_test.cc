// The hostile-client table: one ordinary user against a real server process, a row per way of
// trying to hurt the others. Whatever the attacker does, the other users stay connected and
// answer promptly, and the site's files stay in place; each row checks its own case as well.
// Rows live beside their topic (hostile_*_test.cc); the ones here are about the wire itself.
#include <gtest/gtest.h>

#include <string>

#include "common/protocol.h"
#include "support/hostile_site.h"

TEST_P(Hostile, OthersStayConnectedAndAnswering) {
  const HostileCase& row = GetParam();
  HostileSite site(row.extraConfig);
  site.Start();
  if (HasFatalFailure()) return;
  row.attack(site);
  site.ExpectOthersServed(row.answerMs);
  if (row.check) row.check(site);
  site.ExpectFilesInPlace();
}

namespace {

// A compressed message whose payload inflates past the largest message: the sender is
// dropped as for bad data, before anything of that size is held.
void inflationBomb(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  a.Send(Msg_Talk, std::string(2 * 1024 * 1024, 'x'), true);
  EXPECT_TRUE(site.WaitForClose(a));
}

// A message whose header came and whose rest never comes: its sender waits alone; the others
// are not held up.
void halfMessages(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  std::string header = PrBuildMessage(Msg_Talk, std::string(1000, 'y'), false);
  a.SendBytes(header.substr(0, 16));  // the rest of the message never comes
  site.PumpFor(200);
  EXPECT_FALSE(a.closed());
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Wire, Hostile,
    ::testing::Values(HostileCase{"InflationBomb", "", inflationBomb, nullptr},
                      HostileCase{"HalfAMessage", "", halfMessages, nullptr}),
    HostileCaseName);
