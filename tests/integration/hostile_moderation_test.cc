// Rows of the hostile-client table about moderation (the table itself is in hostile_test.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/protocol.h"
#include "support/hostile_site.h"

namespace {

// A user mutes itself again and again, which once filled its list of muters so that nobody
// could mute it any more; now each self-mute is refused, and another user still can.
void selfMutes(HostileSite& site) {
  VordaClient& a = site.LogOn("Narcissus");
  VordaClient& listener = site.LogOn("Listener");
  for (int i = 0; i < 300; ++i) a.Whisper({a.self()}, "'mute");
  ASSERT_TRUE(WaitFor([&] {
    site.Pump(5);
    return HostileSite::Told(a, "You cannot mute yourself");
  }));
  site.PumpFor(500);
  EXPECT_FALSE(HostileSite::Told(a, "You have muted"));

  listener.Whisper({a.self()}, "'mute");
  ASSERT_TRUE(site.WaitForMessage(listener, Msg_Talk));
  EXPECT_TRUE(HostileSite::Told(listener, "You have muted Narcissus"));
  a.Talk("can you hear me");
  ASSERT_GE(site.RoundTrip(a), 0);  // the talk has been relayed, or not, by now
  listener.Send(Msg_ARmI);          // so it would arrive before this answer
  ASSERT_TRUE(site.WaitForMessage(listener, Msg_ARmI));
  EXPECT_TRUE(std::none_of(listener.inbox().begin(), listener.inbox().end(),
                           [](const ClMessage& m) { return m.news.text == "can you hear me"; }));
}

}  // namespace

// The self-mutes come as fast as whispers can; the rate of talk is lifted so that each of
// them, and the talk after them, is handled.
INSTANTIATE_TEST_SUITE_P(Moderation, Hostile,
                         ::testing::Values(HostileCase{"SelfMutes",
                                                       "<flood talk=1000000/1></flood>\n",
                                                       selfMutes, {}}),
                         HostileCaseName);
