// Rows of the hostile-client table about loose props: moving them in a loop and dropping them
// by the thousand. Neither may make the loop save the configuration file per request, nor grow
// a room's list (which every newcomer is sent, and the file holds) past the cap.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "common/protocol.h"
#include "common/room_records.h"
#include "support/hostile_site.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStoreroom = 104;
constexpr int kStoreroomProps = 5000;
constexpr int kCap = 256;  // the default cap of loose props in a room

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A room an older site filled with many more loose props than the cap lets anyone drop.
std::string storeroom() {
  std::string room = "<room id=104 name=\"Storeroom\" maxocc=100 desc= src=>\n";
  for (int i = 0; i < kStoreroomProps; ++i)
    room += "\t<prop horz=" + std::to_string(i % 500) + " vert=1></prop>\n";
  return room + "</room>\n";
}

// Each save replaces the file by a rename: a new inode or a new modification time.
std::pair<ino_t, long long> fileStamp(const HostileSite& site) {
  struct stat st {};
  ::stat(site.dir().file("vorda.conf").c_str(), &st);
  return {st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// A Freeman moves the storeroom's props as fast as it can for three seconds, and the row
// watches for three and a half more, while the window of the last moves passes. The others
// keep answering promptly all along, and the file is rewritten once per save window, not per
// move.
std::int16_t gLastMove = 0;
int gRewrites = 0;

void movingPropsInALoop(HostileSite& site) {
  VordaClient& a = site.LogOn("Mover", kStoreroom);
  auto stamp = fileStamp(site);
  gRewrites = 0;
  int moves = 0;
  long worst = 0;
  std::size_t next = 0;
  auto start = Clock::now(), lastProbe = start;
  for (auto t = Clock::duration(); t < std::chrono::milliseconds(6500); t = Clock::now() - start) {
    bool flooding = t < std::chrono::seconds(3);
    for (int i = 0; flooding && i < 20; ++i) {
      gLastMove = static_cast<std::int16_t>(1000 + ++moves % 20000);
      a.SendRecord(Msg_MLPr,
                   PrCl_MvLoosePrpRec{PrPropID{}, static_cast<std::uint16_t>(i), gLastMove, 2});
    }
    site.Pump(flooding ? 1 : 5);
    while (a.HasMessage()) a.Pop();
    if (auto now = fileStamp(site); now != stamp) {
      stamp = now;
      ++gRewrites;
    }
    if (flooding && Clock::now() - lastProbe > std::chrono::milliseconds(250)) {
      VordaClient& b = *site.bystanders()[next++ % site.bystanders().size()];
      worst = std::max(worst, site.RoundTrip(b));
      lastProbe = Clock::now();
    }
  }
  EXPECT_FALSE(a.closed());
  EXPECT_LE(worst, 1000) << "a bystander waited during the flood";
}

void movesSavedAFewTimes(HostileSite& site) {
  EXPECT_GE(gRewrites, 1);
  EXPECT_LE(gRewrites, 5) << "the file was rewritten per move";
  std::string conf = site.dir().read("vorda.conf");
  EXPECT_EQ(Count(conf, "<prop "), static_cast<std::size_t>(kStoreroomProps));
  // The last move was of the prop at index 19, the twentieth of the storeroom in the file.
  std::size_t at = conf.find("<room id=104");
  for (int i = 0; i < 20 && at != std::string::npos; ++i) at = conf.find("<prop ", at + 1);
  ASSERT_NE(at, std::string::npos);
  const std::string moved = "<prop horz=" + std::to_string(gLastMove) + " vert=2 ";
  EXPECT_EQ(conf.compare(at, moved.size(), moved), 0) << conf.substr(at, 60);
}

// A Freeman drops props by the thousand into a room where others are: past the cap each is
// refused and told to the dropper alone; the file and a newcomer's list stay at the cap.
void droppingPastTheCap(HostileSite& site) {
  VordaClient& a = site.LogOn("Dropper", HostileSite::kLounge);
  for (std::uint32_t n = 0; n < 1000; ++n) {
    PrPropID id;
    id.bytes[19] = static_cast<std::uint8_t>(n);  // guest props: no data is asked for
    a.SendRecord(Msg_LPrp, PrCl_LoosePropRec{id, 0, static_cast<std::int16_t>(n % 500), 3});
  }
  int lpr = 0, refused = 0;
  auto start = Clock::now();
  while (lpr + refused < 1000 && Clock::now() - start < std::chrono::seconds(20)) {
    site.Pump(5);
    while (a.HasMessage()) {
      ClMessage m = a.Pop();
      lpr += m.code == Msg_LPrp;
      refused += m.code == Msg_Talk && m.news.who == 0 &&
                 m.news.text == "No more loose props may be dropped in this room";
    }
  }
  EXPECT_EQ(lpr, kCap);
  EXPECT_EQ(refused, 1000 - kCap);
  site.PumpFor(2500);  // the save window
}

void droppedOnlyUpToTheCap(HostileSite& site) {
  EXPECT_EQ(Count(site.dir().read("vorda.conf"), "<prop "), static_cast<std::size_t>(kCap));
  VordaClient& newcomer = site.LogOn("Newcomer", HostileSite::kGate);
  newcomer.GoToRoom(HostileSite::kLounge);
  ASSERT_TRUE(site.WaitForMessage(newcomer, Msg_LpLs));
  for (const ClMessage& m : newcomer.inbox()) {
    if (m.code != Msg_LpLs) continue;
    PrSv_LsPropLstRec list;
    ASSERT_TRUE(PrDecode(m.payload, list));
    EXPECT_EQ(list.props.size(), static_cast<std::size_t>(kCap));
  }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    LooseProps, Hostile,
    ::testing::Values(
        HostileCase{"MovingPropsInALoop", storeroom(), movingPropsInALoop, movesSavedAFewTimes},
        HostileCase{"DroppingPropsPastTheCap", "", droppingPastTheCap, droppedOnlyUpToTheCap}),
    HostileCaseName);
