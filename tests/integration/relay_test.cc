// What one user's messages may make the server send to others: the caps on worn lists and
// "Data" targets, with "giveprop" and "Data" sending one copy per named user.
#include <gtest/gtest.h>

#include <cstring>

#include "common/prop_records.h"
#include "core/limits.h"
#include "rooms_fixture.h"

namespace {

class RelayTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Garden");
    Start();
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
