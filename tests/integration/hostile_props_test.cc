// Rows of the hostile-client table about props: a client that wears new props without end and
// answers every request for their data as fast as it can fills neither the disk past the caps
// nor the log, and new props whose names are taken far ahead of the clock do not stall the
// site.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/prop_records.h"
#include "support/hostile_site.h"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A list of new member props, none of which the site has.
std::vector<PrPropDescRec> NewProps(std::mt19937& random, int n) {
  std::vector<PrPropDescRec> props(static_cast<std::size_t>(n));
  for (PrPropDescRec& p : props) {
    for (int w = 0; w < 5; ++w) p.propID.setWord(w, static_cast<std::uint32_t>(random()));
    p.propID.setWord(0, p.propID.word(0) | 1);  // a member prop
    p.lastMod = 1;
  }
  return props;
}

// Answers every "RPrp" among what the client received with `size` bytes of data; how many.
int AnswerRequests(VordaClient& c, std::size_t size) {
  int answered = 0;
  while (c.HasMessage()) {
    ClMessage m = c.Pop();
    if (m.code != Msg_RPrp || m.payload.size() < PrPropID::kSize) continue;
    PrPropID id;
    std::copy_n(m.payload.begin(), PrPropID::kSize, id.bytes);
    c.Send(Msg_PDta, PrEncode(PrCl_PropRec{PrPropDescRec{id, 1}, std::string(size, 'p')}));
    ++answered;
  }
  return answered;
}

// A Freeman wears new props without end and answers every request for their data, 100 KiB
// each, at once, for three seconds. Each new list follows the data it was asked for, so the
// server has dealt with that data when it reads the list (its echo is the sign).
void propDataFlood(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  std::mt19937 random(7);
  auto start = Clock::now();
  int answered = 0, lists = 0;
  while (Clock::now() - start < std::chrono::seconds(3) && !a.closed()) {
    a.Send(Msg_Plst, PrEncode(PrPropLstRec{NewProps(random, 64)}));
    ++lists;
    if (!site.WaitForMessage(a, Msg_Plst)) break;
    answered += AnswerRequests(a, 100 * 1024);
  }
  EXPECT_FALSE(a.closed());
  EXPECT_GT(answered, 0);  // the first list was asked for; once a cap refused data, no more
  EXPECT_LT(answered, 128);
  EXPECT_GT(lists, 2);
  a.Send(Msg_Plst, PrEncode(PrPropLstRec{}));  // its echo: the last data was dealt with
  EXPECT_TRUE(site.WaitForMessage(a, Msg_Plst));
}

// The prop data floods wear a new list at every answer: the rate of worn lists is lifted, so
// the caps on stored data are what holds them back.
const std::string kListsUnlimited = "<flood props=1000000/1></flood>\n";

void expectWithinCache(HostileSite& site) {
  EXPECT_LE(site.FolderBytes("media/props"), 1024u * 1024u);
  EXPECT_EQ(Occurrences(site.Log(), "The prop cache reached 1 MiB"), 1u);
}

void expectWithinAddressBudget(HostileSite& site) {
  EXPECT_LE(site.FolderBytes("media/props"), 256u * 1024u);
  EXPECT_EQ(Occurrences(site.Log(), "reached 256 KiB this hour"), 1u);
}

constexpr int kTakenAhead = 10000;
constexpr std::uint64_t kTakenBytes = std::uint64_t{kTakenAhead} * 5;  // "taken" in each
unsigned long gTakenFrom = 0;

std::string TakenName(int i) {
  char name[64];
  unsigned long seconds = gTakenFrom + static_cast<unsigned long>(i);
  std::snprintf(name, sizeof name, "media/props/%lx.prp", seconds);
  return name;
}

// Files named for the next 10,000 seconds are already in the prop folder (a burst once ran
// that far ahead of the clock); then 64 new props arrive at once, and a bystander asks for
// something while the server stores them. Each prop's name is found where the last one's
// search stopped, so the site keeps answering.
void namesTakenAhead(HostileSite& site) {
  gTakenFrom = static_cast<unsigned long>(std::time(nullptr)) - 5;
  for (int i = 0; i < kTakenAhead; ++i) site.dir().write(TakenName(i), "taken");
  VordaClient& a = site.LogOn("Attacker");
  std::mt19937 random(11);
  a.Send(Msg_Plst, PrEncode(PrPropLstRec{NewProps(random, 64)}));
  auto asked = [&] {
    int n = 0;
    for (const ClMessage& m : a.inbox()) n += m.code == Msg_RPrp;
    return n;
  };
  auto start = Clock::now();
  while (asked() < 64 && Clock::now() - start < std::chrono::seconds(10) && !a.closed())
    site.Pump(5);
  ASSERT_EQ(AnswerRequests(a, 64), 64);
  long ms = site.RoundTrip(*site.bystanders().front(), 30000);
  EXPECT_GE(ms, 0);
  // A search for each name among the taken ones once held the site for many seconds, and
  // forcing each prop to disk on its own about a second; the props of a burst now reach the
  // disk together, a moment later.
  EXPECT_LE(ms, 500) << "the site stalled";
  start = Clock::now();
  while (site.FolderBytes("media/props") < kTakenBytes + 64 * 64 &&
         Clock::now() - start < std::chrono::seconds(10))
    site.Pump(5);
}

// Every prop was stored, and under a name of its own.
void expectTakenFilesKept(HostileSite& site) {
  EXPECT_EQ(site.FolderBytes("media/props"), kTakenBytes + 64 * 64);
  for (int i = 0; i < kTakenAhead; ++i) ASSERT_EQ(site.dir().read(TakenName(i)), "taken") << i;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Props, Hostile,
    ::testing::Values(
        HostileCase{"PropDataFloodStopsAtTheCache", "<caps propcache=1></caps>\n" + kListsUnlimited,
                    propDataFlood, expectWithinCache},
        HostileCase{"PropDataFloodStopsAtTheAddressBudget",
                    "<caps propdata=256></caps>\n" + kListsUnlimited, propDataFlood,
                    expectWithinAddressBudget},
        HostileCase{"NamesTakenFarAheadOfTheClock", "", namesTakenAhead, expectTakenFilesKept}),
    HostileCaseName);
