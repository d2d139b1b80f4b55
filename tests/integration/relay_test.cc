// What one user's messages may make the server send to others: the relay budget (refusals, the
// notice, the drop of a sender that keeps on, the refill, staff), and the caps on worn lists and
// "Data" targets, with "giveprop" and "Data" sending one copy per named user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/prop_records.h"
#include "core/limits.h"
#include "net/net.h"
#include "rooms_fixture.h"

namespace {

constexpr const char* kTooFast = "You are sending too fast";

class RelayTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    gCaps.loopback = true;  // every client here is on loopback
    AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Garden");
    Start();
  }

  // A line of talk whose copy to another user costs kLineCost bytes.
  static std::string Line(int i) {
    std::string text = std::to_string(i);
    return text + std::string(200 - text.size(), '.');
  }
  static constexpr std::int64_t kLineCost = 224;  // 12 + 4 + 1 + 200, padded to 16

  // The texts of the talk lines among msgs that came from `speaker`.
  static Strings Said(const std::vector<ClMessage>& msgs, const VordaClient& speaker) {
    Strings out;
    for (const ClMessage& m : Only(msgs, Msg_Talk)) {
      PrSv_TalkRec t = Decode<PrSv_TalkRec>(m);
      if (t.ID == speaker.self()) out.push_back(t.chat);
    }
    return out;
  }

  static Strings Lines(int from, int to) {
    Strings out;
    for (int i = from; i < to; ++i) out.push_back(Line(i));
    return out;
  }

  static std::string Wear(std::size_t count) {
    PrPropLstRec list;
    for (std::size_t i = 0; i < count; ++i) {
      PrPropDescRec d;
      d.propID.setWord(1, static_cast<std::uint32_t>(i + 1));  // guest props: nothing to fetch
      list.props.push_back(d);
    }
    return PrEncode(list);
  }

  static bool Told(const VordaClient& c) {
    for (const ClMessage& m : c.inbox()) {
      PrSv_TalkRec t;
      if (m.code == Msg_Talk && PrDecode(m.payload, t) && t.ID == 0 && t.chat == kTooFast)
        return true;
    }
    return false;
  }

  static std::string Data(std::vector<std::uint32_t> targets, std::size_t bytes = 4) {
    PrCl_DataRec d;
    std::memcpy(d.ID, "game", 4);
    d.numTargets = static_cast<std::int16_t>(targets.size());
    d.users = std::move(targets);
    d.data.assign(bytes, 'd');
    return PrEncode(d);
  }
};

}  // namespace

// With a relay budget of 1 KiB a second (a burst of 2 KiB), a talker reaches the room until
// the burst is spent; the rest of its lines are consumed, not queued for later, and it is told
// once. A second later its budget has refilled by 1 KiB; a few quiet seconds refill it whole.
TEST_F(RelayTest, ASpentBudgetRefusesTheSenderOnlyUntilTimeRefillsIt) {
  gCaps.relay = 1;
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 101);
  const int fit = static_cast<int>((2048 + kLineCost - 1) / kLineCost);  // the last one overdraws

  for (int i = 0; i < 20; ++i) a.Talk(Line(i));
  Settle();
  auto heardA = Take(a), heardB = Take(b);
  EXPECT_EQ(Said(heardB, a), Lines(0, fit));
  EXPECT_EQ(Said(heardA, a), Lines(0, fit));  // a refused line is not even echoed
  EXPECT_EQ(ServerTexts(heardA), (Strings{kTooFast}));
  EXPECT_TRUE(Take(c).empty());

  // Still the same second: refused, and not told again so soon.
  a.Talk("still");
  Settle();
  EXPECT_TRUE(Said(Take(b), a).empty());
  EXPECT_TRUE(Take(a).empty());

  // One second refills 1 KiB, a few lines' worth; then refused again, and not told: the last
  // notice was only a second ago.
  Advance(1);
  for (int i = 100; i < 110; ++i) a.Talk(Line(i));
  Settle();
  std::int64_t after = 2048 - fit * kLineCost + 1024;
  int more = static_cast<int>((after + kLineCost - 1) / kLineCost);
  EXPECT_EQ(Said(Take(b), a), Lines(100, 100 + more));
  EXPECT_TRUE(ServerTexts(Take(a)).empty());

  // Quiet seconds refill the whole burst, and no more; five seconds on, the notice comes again.
  Advance(4);
  for (int i = 200; i < 220; ++i) a.Talk(Line(i));
  Settle();
  EXPECT_EQ(Said(Take(b), a), Lines(200, 200 + fit));
  EXPECT_EQ(ServerTexts(Take(a)), (Strings{kTooFast}));

  // Nobody was dropped: the sender stopped, and recipients are never touched.
  for (VordaClient* v : {&a, &b, &c}) EXPECT_FALSE(v->closed());
  EXPECT_EQ(Log().find("sending too fast"), std::string::npos);
}

// A sender that keeps sending into a spent budget, second after second, is dropped ten seconds
// after its first refusal, although each second's refill still reaches the room; its
// recipient stays.
TEST_F(RelayTest, ASenderThatKeepsSendingIntoASpentBudgetIsDropped) {
  gCaps.relay = 1;
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  Strings told;
  for (std::int64_t t = 0; t < limits::kRelaySpentGrace; ++t) {
    for (int i = 0; i < 20; ++i) a.Talk(Line(i));
    Settle();
    for (const std::string& text : ServerTexts(Take(a))) told.push_back(text);
    EXPECT_FALSE(Said(Take(b), a).empty());
    ASSERT_FALSE(a.closed()) << "second " << t;
    Advance(1);
  }
  EXPECT_EQ(told, (Strings{kTooFast, kTooFast}));  // now and then, not for every refusal

  for (int i = 0; i < 20; ++i) a.Talk(Line(i));
  EXPECT_TRUE(WaitClosed(a));
  EXPECT_NE(Log().find("sending too fast"), std::string::npos);
  Settle();
  EXPECT_FALSE(b.closed());
}

// Once the budget is spent, not even the rest of the message being handled goes out: what one
// message can make the server send does not grow with the size of the room.
TEST_F(RelayTest, AMessageStopsReachingOthersWhereTheBudgetEnds) {
  gCaps.relay = 1;
  VordaClient& a = Enter("a", 1, 100);
  std::vector<VordaClient*> others;
  for (std::uint32_t i = 2; i < 6; ++i) others.push_back(&Enter("o" + std::to_string(i), i, 100));
  a.Send(Msg_Data, Data({}, 1000));  // to the room: each copy costs a little over 1000 bytes
  Settle();
  std::size_t reached = 0;
  for (VordaClient* o : others) reached += Only(Take(*o), Msg_Data).size();
  EXPECT_EQ(reached, 2u);  // the second copy overdraws the 2 KiB burst; the rest stay home
}

// Staff (rank above 1) are not charged, and what they send to others never counts.
TEST_F(RelayTest, StaffAreNotCharged) {
  gCaps.relay = 1;
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  MakeStaff(a);
  for (int i = 0; i < 30; ++i) a.Talk(Line(i));
  Settle();
  EXPECT_EQ(Said(Take(b), a), Lines(0, 30));
  EXPECT_TRUE(ServerTexts(Take(a)).empty());
}

// Peers on loopback (local bots, load tests) pay nothing unless the operator asks for it.
TEST_F(RelayTest, LoopbackPeersPayOnlyWhenAsked) {
  gCaps.relay = 1;
  gCaps.loopback = false;
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  for (int i = 0; i < 30; ++i) a.Talk(Line(i));
  Settle();
  EXPECT_EQ(Said(Take(b), a), Lines(0, 30));
  EXPECT_TRUE(ServerTexts(Take(a)).empty());
  gCaps.loopback = true;
  for (int i = 30; i < 60; ++i) a.Talk(Line(i));
  Settle();
  EXPECT_LT(Said(Take(b), a).size(), 30u);
  EXPECT_TRUE(Told(a));
}

// Whatever rate the operator allows, one burst stays within half a send queue: one pass may
// deliver a whole burst to one recipient, who must not be dropped for it.
TEST_F(RelayTest, TheBurstNeverPassesHalfASendQueue) {
  gCaps.relay = 1024 * 1024;  // a GiB a second
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  const std::size_t size = 250000;
  const std::size_t cost = (PrSv_DataRec::kData + size + 12 + 15) / 16 * 16;
  const std::size_t fit = (limits::kMaxRelayBurst + cost - 1) / cost;
  for (std::size_t i = 0; i <= fit; ++i) a.Send(Msg_Data, Data({b.self()}, size));
  auto received = [&] { return Only({b.inbox().begin(), b.inbox().end()}, Msg_Data).size(); };
  EXPECT_TRUE(PumpUntil([&] { return Told(a) && received() >= fit; }));
  Settle();
  EXPECT_EQ(received(), fit);
  EXPECT_FALSE(b.closed());
}

// A recipient that does not read for a while gets no more of others' copies once its queue is
// half full, however much they send (staff included, who have no budget): it is not dropped
// for what others sent, and it reads on from where it was when it comes back.
TEST_F(RelayTest, OthersCopiesStopAtHalfARecipientsQueue) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  MakeStaff(a);
  // b stops reading: the pumps no longer poll it.
  auto at = std::find_if(clients.begin(), clients.end(), [&](auto& c) { return c.get() == &b; });
  std::unique_ptr<VordaClient> held = std::move(*at);
  clients.erase(at);
  for (int i = 0; i < 40; ++i) a.Send(Msg_Data, Data({b.self()}, 250000));  // 10 MB
  a.Send(Msg_ARmI);  // answered once every copy above was made or left out
  ASSERT_TRUE(WaitFor(a, Msg_ARmI));
  USUserRec* u = UserOf(b);
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u->state, UsSt_Kill);
  EXPECT_LE(NwQueuedBytes(u->connection), limits::kRelayShedQueue);
  clients.push_back(std::move(held));
  auto received = [&] { return Only({b.inbox().begin(), b.inbox().end()}, Msg_Data).size(); };
  EXPECT_TRUE(PumpUntil([&] { return received() >= 3; }));
  Settle();
  std::size_t got = Only(Take(b), Msg_Data).size();
  EXPECT_LT(got, 40u);
  EXPECT_FALSE(b.closed());
}

// A worn list of the cap is told to the room; one prop more drops the wearer as for bad data,
// and the room hears nothing of it.
TEST_F(RelayTest, AWornListPastTheCapDropsItsSender) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  a.Send(Msg_Plst, Wear(limits::kMaxWornProps));
  Settle();
  auto lists = Only(Take(b), Msg_Plst);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(Decode<PrSv_PropLstRec>(lists[0]).props.size(), limits::kMaxWornProps);

  a.Send(Msg_Plst, Wear(limits::kMaxWornProps + 1));
  EXPECT_TRUE(WaitClosed(a));
  EXPECT_NE(Log().find("bad data"), std::string::npos);
  EXPECT_TRUE(Only(After(b), Msg_Plst).empty());
  EXPECT_FALSE(b.closed());
}

// "giveprop" hands the list to each named user once, however often the whisper names it.
TEST_F(RelayTest, GivePropSendsOneListToEachTarget) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 101);
  a.Send(Msg_Plst, Wear(3));
  Settle();
  Take(b);
  a.Whisper({b.self(), c.self(), b.self(), 0xDEADBEEF, c.self(), b.self()}, "'giveprop");
  Settle();
  for (VordaClient* v : {&b, &c}) {
    auto given = Only(Take(*v), Msg_GPrp);
    ASSERT_EQ(given.size(), 1u);
    PrSv_PropLstRec list = Decode<PrSv_PropLstRec>(given[0]);
    EXPECT_EQ(list.ID, a.self());
    EXPECT_EQ(list.props.size(), 3u);
  }
}

// "Data" reaches each named user once; naming more users than the cap drops the sender.
TEST_F(RelayTest, DataTargetsAreDistinctAndCapped) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 101);
  std::vector<std::uint32_t> targets(limits::kMaxDataTargets - 1, b.self());
  targets.push_back(c.self());
  a.Send(Msg_Data, Data(targets));
  Settle();
  EXPECT_EQ(Only(Take(b), Msg_Data).size(), 1u);
  EXPECT_EQ(Only(Take(c), Msg_Data).size(), 1u);
  EXPECT_FALSE(a.closed());

  targets.push_back(c.self());
  a.Send(Msg_Data, Data(targets));
  EXPECT_TRUE(WaitClosed(a));
  EXPECT_NE(Log().find("bad data"), std::string::npos);
  Settle();
  EXPECT_TRUE(Only(Take(b), Msg_Data).empty());
  EXPECT_TRUE(Only(Take(c), Msg_Data).empty());
}
