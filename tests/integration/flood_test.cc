// Flood control through real clients: an honest pace of every kind is never limited, staff and
// (unless the configuration says otherwise) loopback peers are not limited at all, a flood
// loses exactly its excess, and log-ons from one address past the rate are refused with a
// reason the client shows. The real process under a flood is in hostile_flood_test.cc.
#include <gtest/gtest.h>

#include <functional>

#include "common/prop_records.h"
#include "rooms_fixture.h"

namespace {

constexpr const char* kTooFast = "You are sending too fast";

// One kind of request: how the i-th one is sent, and the message that shows it handled, seen
// by a witness in the sender's room or by the sender itself.
struct Kind {
  const char* name;
  MaRateRec MaFloodRec::*rate;
  std::function<void(VordaClient&, int)> send;
  std::uint32_t seen;
  bool seenBySender;
  // An honest pace: `burst` at once, then `perSecond` each second for `seconds`.
  int burst, perSecond, seconds;
};

std::string wornList(int i) {
  PrPropLstRec list;
  PrPropDescRec d;
  d.propID.setWord(1, static_cast<std::uint32_t>(i % 7 + 1));  // a guest prop: nothing to fetch
  list.props.push_back(d);
  return PrEncode(list);
}

const Kind kKinds[] = {
    // A pasted page, then a bot answering three lines a second.
    {"talk", &MaFloodRec::talk,
     [](VordaClient& c, int i) { c.Talk("line " + std::to_string(i)); }, Msg_Talk, false, 40, 3,
     30},
    // An avatar dragged about at 30 moves a second.
    {"move", &MaFloodRec::move,
     [](VordaClient& c, int i) {
       c.SendRecord(Msg_UsMv, PrCl_MoveRec{static_cast<std::int16_t>(10 + i % 400), 50});
     },
     Msg_UsMv, false, 0, 30, 20},
    // Trying faces one after another, then a change every half second.
    {"face", &MaFloodRec::face,
     [](VordaClient& c, int i) { c.Send(Msg_FNum, PrEncodeU16(static_cast<std::uint16_t>(i % 13))); },
     Msg_FNum, false, 15, 2, 20},
    // An avatar animated by changing what it wears four times a second.
    {"props", &MaFloodRec::props, [](VordaClient& c, int i) { c.Send(Msg_Plst, wornList(i)); },
     Msg_Plst, false, 0, 4, 20},
    // Clicking through doors, then walking on every second.
    {"rooms", &MaFloodRec::rooms,
     [](VordaClient& c, int i) { c.GoToRoom(i % 2 == 0 ? 101 : 100); }, Msg_RmIn, true, 10, 1,
     20},
};

class FloodTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    gFlood.loopback = true;  // every client here is on loopback
    AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Garden");
    Start();
  }

  // Sends `n` of the kind at once; how many were handled, and whether the sender was told.
  struct Outcome {
    int handled = 0;
    bool told = false;
  };
  Outcome Send(const Kind& k, VordaClient& sender, VordaClient& witness, int n) {
    for (int i = 0; i < n; ++i) k.send(sender, sent_++);
    Settle();
    std::vector<ClMessage> bySender = Take(sender), byWitness = Take(witness);
    Outcome o;
    o.handled = static_cast<int>(Only(k.seenBySender ? bySender : byWitness, k.seen).size());
    for (const std::string& text : ServerTexts(bySender)) o.told |= text == kTooFast;
    return o;
  }

  // A new sender and a witness in the lobby.
  std::pair<VordaClient*, VordaClient*> Pair() {
    sent_ = 0;
    VordaClient& s = Enter("Sender", next_++, 100);
    VordaClient& w = Enter("Witness", next_++, 100);
    return {&s, &w};
  }

  static bool Refused(const ClMessage& m) {
    PrSv_KillMsgRec k;
    return m.code == Msg_Kill && PrDecode(m.payload, k) && k.why == UsKill_AddressBlocked;
  }

  int sent_ = 0;
  std::uint32_t next_ = 1;
};

}  // namespace

// Each kind at the pace of an honest client or the web client, under the default rates: every
// request is handled and nobody is told to slow down; and a class logs on at once.
TEST_F(FloodTest, AnHonestPaceIsNeverLimited) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    auto [s, w] = Pair();
    Outcome burst = Send(k, *s, *w, k.burst);
    EXPECT_EQ(burst.handled, k.burst);
    EXPECT_FALSE(burst.told);
    for (int second = 0; second < k.seconds; ++second) {
      Advance(1);
      Outcome o = Send(k, *s, *w, k.perSecond);
      ASSERT_EQ(o.handled, k.perSecond) << "second " << second;
      ASSERT_FALSE(o.told);
    }
    s->Close();
    w->Close();
    Settle();
  }
  // A class logging on behind one address.
  for (int i = 0; i < 40; ++i) {
    VordaClient& c = LogOn("Pupil", next_++);
    ASSERT_TRUE(Has(c, Msg_UAre)) << i;
    c.Close();
  }
}

// A flood of each kind loses exactly what passes the burst, and its sender is told once. Staff,
// and peers on loopback while the configuration does not ask for them, send the same flood
// without losing any of it.
TEST_F(FloodTest, AFloodLosesItsExcessExceptForStaffAndLoopback) {
  const MaFloodRec defaults;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const int burst = static_cast<int>((defaults.*k.rate).count);
    auto [s, w] = Pair();
    Outcome o = Send(k, *s, *w, 3 * burst);
    EXPECT_EQ(o.handled, burst);
    EXPECT_TRUE(o.told);

    auto [staff, w2] = Pair();
    MakeStaff(*staff);
    o = Send(k, *staff, *w2, 3 * burst);
    EXPECT_EQ(o.handled, 3 * burst);
    EXPECT_FALSE(o.told);

    gFlood.loopback = false;
    auto [local, w3] = Pair();
    o = Send(k, *local, *w3, 3 * burst);
    EXPECT_EQ(o.handled, 3 * burst);
    EXPECT_FALSE(o.told);
    gFlood.loopback = true;
    for (auto& c : clients) c->Close();
    Settle();
  }
  EXPECT_EQ(Log().find("sending too fast"), std::string::npos);  // told, never dropped
}

// Log-ons from one address past the rate are refused with "Kill" reason 7, whose line the
// client shows; time earns log-ons back; loopback peers are spared unless the configuration
// asks.
TEST_F(FloodTest, LogOnsPastTheRateOfAnAddressAreRefused) {
  gFlood.logon = {3, 6};  // three at once, earned back in six seconds: one every two
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Has(LogOn("Guest", next_++), Msg_UAre)) << i;
  VordaClient& refused = LogOn("Guest", next_++);
  ASSERT_TRUE(Has(refused, Msg_Kill));
  EXPECT_FALSE(Has(refused, Msg_UAre));
  std::optional<ClMessage> kill = WaitFor(refused, Msg_Kill);
  ASSERT_TRUE(kill);
  EXPECT_TRUE(Refused(*kill));
  EXPECT_EQ(kill->line,
            "--- disconnected by the server, reason 7: too many log-ons or failed passwords "
            "from your address, try again later");
  EXPECT_TRUE(WaitClosed(refused));
  EXPECT_NE(Log().find("127.0.0.1 too many log-ons"), std::string::npos);

  Advance(1);
  EXPECT_TRUE(Has(LogOn("Guest", next_++), Msg_Kill));  // half a log-on earned
  Advance(1);
  EXPECT_TRUE(Has(LogOn("Guest", next_++), Msg_UAre));
  EXPECT_TRUE(Has(LogOn("Guest", next_++), Msg_Kill));

  gFlood.loopback = false;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Has(LogOn("Local", next_++), Msg_UAre)) << i;
}
