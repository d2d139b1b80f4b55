// Rows of the hostile-client table about flood control (the table itself is in hostile_test.cc):
// one user sends one kind of request as fast as it can, for as long as the server lets it. Its
// burst is handled and the rest thrown away, it is told now and then, it is dropped once the
// flood has lasted, and the others keep being answered promptly all the while. Log-ons from one
// address past the rate are refused with a reason the client shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "common/prop_records.h"
#include "common/protocol.h"
#include "core/settings.h"
#include "support/hostile_site.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAnswerMs = 500;

// One kind of request: the i-th one's code and payload, the message that shows one handled (to a
// witness in the flooder's room, or to the flooder itself), its rate, and how many the flooder
// sends each round of the clients (about 150 rounds a second): many times the rate.
struct Flood {
  std::uint32_t code;
  std::function<std::string(int)> payload;
  std::uint32_t seen;
  bool seenByFlooder;
  MaRateRec MaFloodRec::*rate;
  int perRound;
};

// What the row being run saw, for its check.
struct Seen {
  int sent = 0, handled = 0, told = 0, refused = 0;
  long worstMs = 0;  // the slowest answer to a bystander while the flood ran
  double seconds = 0;
  bool dropped = false;
  std::string killLine;  // what the client shows of a refused log-on
};
Seen gSeen;

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A bystander in the flooder's room answers; the slowest answer so far is kept.
void probe(HostileSite& site, Clock::time_point& last) {
  if (msSince(last) < 500) return;
  long ms = site.RoundTrip(*site.bystanders()[0], 10 * kAnswerMs);
  gSeen.worstMs = std::max(gSeen.worstMs, ms < 0 ? 10L * kAnswerMs : ms);
  last = Clock::now();
}

// Counts and empties what a client received: the requests seen handled, and the notices.
void tally(VordaClient& c, std::uint32_t seen) {
  while (c.HasMessage()) {
    ClMessage m = c.Pop();
    if (m.code == seen) ++gSeen.handled;
    if (m.code == Msg_Talk && m.news.who == 0 && m.news.text == "You are sending too fast")
      ++gSeen.told;
  }
}

void flood(HostileSite& site, const Flood& f) {
  gSeen = {};
  VordaClient& witness = site.LogOn("Witness");
  VordaClient& a = site.LogOn("Flooder");
  auto start = Clock::now(), probed = start;
  while (!a.closed() && msSince(start) < 30000) {
    for (int i = 0; i < f.perRound; ++i) a.Send(f.code, f.payload(gSeen.sent++));
    site.Pump(5);
    tally(f.seenByFlooder ? a : witness, f.seen);
    probe(site, probed);
  }
  gSeen.seconds = msSince(start) / 1000.0;
  gSeen.dropped = a.closed();
  site.PumpFor(200);  // what was handled last is on its way
  tally(a, f.seenByFlooder ? f.seen : 0);
  tally(witness, f.seenByFlooder ? 0 : f.seen);
}

void expectHeldBack(HostileSite& site, const Flood& f) {
  const MaRateRec rate = MaFloodRec{}.*f.rate;
  const double perSecond = static_cast<double>(rate.count) / rate.seconds;
  EXPECT_TRUE(gSeen.dropped) << "still connected after " << gSeen.seconds << " s";
  EXPECT_TRUE(site.LogHas(" sending too fast")) << site.Log();
  EXPECT_GE(gSeen.handled, static_cast<int>(rate.count));  // its burst went through
  EXPECT_LE(gSeen.handled, rate.count + perSecond * (gSeen.seconds + 2));
  EXPECT_GT(gSeen.sent, 4 * gSeen.handled);
  EXPECT_GE(gSeen.told, 1);
  EXPECT_LE(gSeen.told, gSeen.seconds / 5 + 2);  // now and then, not for every refusal
  EXPECT_LE(gSeen.worstMs, kAnswerMs);
}

std::string wornList(int i) {
  PrPropLstRec list;
  PrPropDescRec d;
  d.propID.setWord(1, static_cast<std::uint32_t>(i % 7 + 1));  // a guest prop: nothing to fetch
  list.props.push_back(d);
  return PrEncode(list);
}

const Flood kTalk{Msg_Talk, [](int i) { return PrEncodePString("spam " + std::to_string(i)); },
                  Msg_Talk, false, &MaFloodRec::talk, 1};
const Flood kMove{Msg_UsMv,
                  [](int i) {
                    return PrEncode(PrCl_MoveRec{static_cast<std::int16_t>(10 + i % 400), 60});
                  },
                  Msg_UsMv, false, &MaFloodRec::move, 8};
const Flood kFace{Msg_FNum, [](int i) { return PrEncodeU16(static_cast<std::uint16_t>(i % 13)); },
                  Msg_FNum, false, &MaFloodRec::face, 1};
const Flood kProps{Msg_Plst, wornList, Msg_Plst, false, &MaFloodRec::props, 1};
// Back and forth between two rooms; each room entered tells the flooder about it ("RmIn").
const Flood kRooms{Msg_RmRq,
                   [](int i) {
                     return PrEncodeU16(i % 2 ? HostileSite::kAttic : HostileSite::kLounge);
                   },
                   Msg_RmIn, true, &MaFloodRec::rooms, 1};

HostileCase floodRow(const char* name, const Flood& f) {
  return HostileCase{name, "", [f](HostileSite& site) { flood(site, f); },
                     [f](HostileSite& site) { expectHeldBack(site, f); }, kAnswerMs};
}

// Log-ons one after another from the address every user here has, each waited for: those within
// the rate are welcomed (and leave at once), the rest are refused and closed by the server.
void logOnFlood(HostileSite& site) {
  gSeen = {};
  auto start = Clock::now(), probed = start;
  for (std::uint32_t uuid = 0x9000; msSince(start) < 3000; ++uuid) {
    VordaClient c;
    ASSERT_EQ(c.Connect("127.0.0.1", static_cast<std::uint16_t>(site.port())), 0);
    c.LogOn(VordaClient::Identity("Flooder", uuid));
    ++gSeen.sent;
    auto asked = Clock::now();
    auto has = [&](std::uint32_t code) {
      return std::any_of(c.inbox().begin(), c.inbox().end(),
                         [&](const ClMessage& m) { return m.code == code; });
    };
    while (!has(Msg_UAre) && !c.closed() && msSince(asked) < 10000) {
      c.PollWait(5);
      site.Pump();
    }
    if (has(Msg_UAre)) ++gSeen.handled;
    for (const ClMessage& m : c.inbox()) {
      if (m.code != Msg_Kill) continue;
      ++gSeen.refused;
      gSeen.killLine = m.line;
    }
    probe(site, probed);
  }
  gSeen.seconds = msSince(start) / 1000.0;
}

void expectLogOnsRefused(HostileSite& site) {
  const MaRateRec rate = MaFloodRec{}.logon;
  EXPECT_LE(gSeen.handled, rate.count + rate.count * (gSeen.seconds + 2) / rate.seconds);
  EXPECT_EQ(gSeen.handled + gSeen.refused, gSeen.sent);  // every refused one told why, closed
  EXPECT_GT(gSeen.refused, gSeen.handled);
  EXPECT_EQ(gSeen.killLine,
            "--- disconnected by the server, reason 7: too many log-ons or failed passwords "
            "from your address, try again later");
  EXPECT_TRUE(site.LogHas("127.0.0.1 too many log-ons"));
  EXPECT_LE(gSeen.worstMs, kAnswerMs);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Flood, Hostile,
    ::testing::Values(floodRow("TalkFlood", kTalk), floodRow("MoveFlood", kMove),
                      floodRow("FaceFlood", kFace), floodRow("WornListFlood", kProps),
                      floodRow("RoomChangeFlood", kRooms),
                      HostileCase{"LogOnFlood", "", logOnFlood, expectLogOnsRefused, kAnswerMs}),
    HostileCaseName);
