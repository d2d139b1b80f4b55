// The bucket of flood control: what it lets through at once and a second later, when a spell of
// refusals ends, and which senders it gives up on.
#include <gtest/gtest.h>

#include <string>

#include "core/limits.h"
#include "core/settings.h"
#include "users/flood.h"

namespace {

constexpr std::int64_t kStart = 1'700'000'000;

// Offers `n` messages at second `now`; how many of each verdict came back.
struct Tally {
  int handled = 0, refused = 0, dropped = 0;
};
Tally Offer(UsFloodBucket& b, const MaRateRec& rate, std::int64_t now, int n) {
  Tally t;
  for (int i = 0; i < n; ++i) {
    switch (usFloodTake(b, rate, now)) {
      case UsFloodVerdict::Handle: ++t.handled; break;
      case UsFloodVerdict::Refuse: ++t.refused; break;
      case UsFloodVerdict::Drop: ++t.dropped; break;
    }
  }
  return t;
}

}  // namespace

// Ten at once, earned back at five a second (ten every two seconds); a quiet time refills the
// burst and no more.
TEST(FloodBucket, ABurstThenTheRateAndNeverMoreThanTheBurst) {
  const MaRateRec rate{10, 2};
  UsFloodBucket b;
  Tally t = Offer(b, rate, kStart, 15);
  EXPECT_EQ(t.handled, 10);
  EXPECT_EQ(t.refused, 5);
  EXPECT_EQ(Offer(b, rate, kStart + 1, 15).handled, 5);
  EXPECT_EQ(Offer(b, rate, kStart + 3, 15).handled, 10);
  EXPECT_EQ(Offer(b, rate, kStart + 1000, 15).handled, 10);
}

// Whole rates with a period of one second: a count a second and a burst of that count. Zero
// parts are taken as one, so a bad configuration slows users instead of stopping them.
TEST(FloodBucket, RatesOfOneSecondAndZeroParts) {
  for (const MaRateRec rate : {MaRateRec{3, 1}, MaRateRec{0, 0}, MaRateRec{1, 0}}) {
    SCOPED_TRACE(std::to_string(rate.count) + "/" + std::to_string(rate.seconds));
    UsFloodBucket b;
    int each = std::max<int>(static_cast<int>(rate.count), 1);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(Offer(b, rate, kStart + s, 10).handled, each);
  }
}

// Sending four times the rate and more, second after second, gets the sender dropped once the
// spell has lasted the grace; sending a little over the rate only costs the excess, however
// long it goes on.
TEST(FloodBucket, OnlyAFarAndLastingFloodIsDropped) {
  const MaRateRec rate{5, 1};
  struct Row {
    int perSecond;
    bool dropped;
  } rows[] = {{6, false}, {10, false}, {20, true}, {500, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.perSecond);
    UsFloodBucket b;
    std::int64_t droppedAt = 0;
    for (std::int64_t s = 0; s < 60 && droppedAt == 0; ++s)
      if (Offer(b, rate, kStart + s, row.perSecond).dropped > 0) droppedAt = s;
    EXPECT_EQ(droppedAt, row.dropped ? limits::kRelaySpentGrace : 0);
  }
}

// A spell ends when a whole period passes without a refusal: a sender that flooded, let up and
// floods again later starts a new spell, and is not dropped for the old one.
TEST(FloodBucket, LettingUpEndsTheSpell) {
  const MaRateRec rate{5, 1};
  UsFloodBucket b;
  EXPECT_EQ(Offer(b, rate, kStart, 500).dropped, 0);
  Tally later = Offer(b, rate, kStart + limits::kRelaySpentGrace, 500);
  EXPECT_EQ(later.handled, 5);
  EXPECT_EQ(later.dropped, 0);
  // The same flood without the pause is dropped.
  UsFloodBucket c;
  Offer(c, rate, kStart, 500);
  for (std::int64_t s = 1; s < limits::kRelaySpentGrace; ++s) Offer(c, rate, kStart + s, 500);
  EXPECT_GT(Offer(c, rate, kStart + limits::kRelaySpentGrace, 500).dropped, 0);
}
