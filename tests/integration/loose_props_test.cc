// What loose props may cost the other users: a room takes so many and no more, whatever an
// older configuration file left in it; an ordinary user's changes reach the configuration file
// together, a little later; staff changes are saved at once with whatever waits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/limits.h"
#include "props/prop_cache.h"
#include "rooms_fixture.h"
#include "site/config.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A member prop (its first word is not 0) and a guest prop.
PrPropID Member(std::uint32_t n) {
  PrPropID id;
  id.setWord(0, n);
  return id;
}
PrPropID Guest(std::uint8_t n) {
  PrPropID id;
  id.bytes[19] = n;
  return id;
}

std::string Drop(const PrPropID& id, std::int16_t h, std::int16_t v) {
  return PrEncode(PrCl_LoosePropRec{id, 1, h, v});
}
std::string Move(const PrPropID& id, std::uint16_t index, std::int16_t h, std::int16_t v) {
  return PrEncode(PrCl_MvLoosePrpRec{id, index, h, v});
}
std::string Delete(const PrPropID& id, std::uint16_t index) {
  return PrEncode(PrCl_DlLoosePrpRec{id, index});
}

class LoosePropsTest : public RoomsFixture {
 protected:
  std::string Conf() const { return dir.read("vorda.conf"); }

  // The room's props as a newcomer's "LpLs" lists them.
  static std::vector<PrSvLsPrpRec> Listed(const std::vector<ClMessage>& msgs) {
    auto lists = Only(msgs, Msg_LpLs);
    EXPECT_EQ(lists.size(), 1u);
    return lists.empty() ? std::vector<PrSvLsPrpRec>{}
                         : Decode<PrSv_LsPropLstRec>(lists[0]).props;
  }
};

}  // namespace

TEST_F(LoosePropsTest, ADropPastTheCapIsRefusedAndOnlyTheDropperHears) {
  gCaps.looseProps = 3;
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  std::filesystem::create_directory(dir.file("props"));
  gAvatarPath = "props/";
  ASSERT_EQ(PmLoadCache(), 0);
  PmCheckPropFolder();
  Start();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  for (std::uint32_t n = 1; n <= 5; ++n) a.Send(Msg_LPrp, Drop(Member(n), 10, 10));
  Settle();
  auto heardA = Take(a);
  EXPECT_EQ(ServerTexts(heardA), (Strings(2, "No more loose props may be dropped in this room")));
  EXPECT_EQ(Only(heardA, Msg_RPrp).size(), 3u);  // a refused prop's data is not asked for
  EXPECT_EQ(Only(Take(b), Msg_LPrp).size(), 3u);
  ASSERT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 3u);

  // At the cap props still move and go, and a prop that goes makes room for one more.
  a.Send(Msg_MLPr, Move(Member(2), 1, 50, 50));
  a.Send(Msg_DlPr, Delete(Member(1), 0));
  a.Send(Msg_LPrp, Drop(Member(6), 60, 60));
  Settle();
  EXPECT_TRUE(ServerTexts(Take(a)).empty());
  EXPECT_EQ(Only(Take(b), Msg_MLPr).size(), 1u);
  const auto& props = rmGetRoomPtr(hall)->looseProps;
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].horz, 50);
  EXPECT_TRUE(props[2].propID == Member(6));
}

// Every kind of loose-prop change: an ordinary user's waits for the window and then reaches
// the file; staff's is saved at once.
TEST_F(LoosePropsTest, OrdinaryChangesAreSavedWithinTheWindowAndStaffChangesAtOnce) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  Start();
  VordaClient& user = Enter("user", 1, 100);
  VordaClient& staff = Enter("staff", 2, 100);
  MakeStaff(staff);
  struct Case {
    const char* name;
    std::function<void(VordaClient&)> change;
    std::function<bool(const std::string&)> saved;  // the file holds the change
  } cases[] = {
      {"drop", [](VordaClient& c) { c.Send(Msg_LPrp, Drop(Guest(3), 30, 31)); },
       [](const std::string& f) { return Contains(f, "horz=30 vert=31"); }},
      {"move", [](VordaClient& c) { c.Send(Msg_MLPr, Move(Guest(1), 0, 40, 41)); },
       [](const std::string& f) { return Contains(f, "horz=40 vert=41"); }},
      {"delete", [](VordaClient& c) { c.Send(Msg_DlPr, Delete(Guest(2), 1)); },
       [](const std::string& f) { return !Contains(f, "horz=2 vert=2"); }},
      {"clean", [](VordaClient& c) { c.Talk("'clean"); },
       [](const std::string& f) { return !Contains(f, "<prop "); }},
  };
  for (const Case& c : cases) {
    for (VordaClient* who : {&user, &staff}) {
      SCOPED_TRACE(std::string(c.name) + (who == &staff ? " by staff" : " by a user"));
      RmClean(hall);
      RmAddLooseProp(hall, Guest(1), 1, 1);
      RmAddLooseProp(hall, Guest(2), 2, 2);
      ASSERT_EQ(MaSaveConfig(), 0);
      const std::string before = Conf();
      ASSERT_FALSE(c.saved(before));
      c.change(*who);
      Settle();
      if (who == &staff) {
        EXPECT_TRUE(c.saved(Conf()));
        EXPECT_EQ(MaConfigSaveDue(), 0);
        continue;
      }
      EXPECT_EQ(Conf(), before);
      Advance(kMaSaveDelay - 1);
      Settle(2);
      EXPECT_EQ(Conf(), before);
      Advance(1);
      Settle(2);
      EXPECT_TRUE(c.saved(Conf()));
      EXPECT_EQ(MaConfigSaveDue(), 0);
    }
  }
}

// Moves in a loop: none of them saves the file until the window of the first has passed, and
// then one save holds the last position.
TEST_F(LoosePropsTest, AFloodOfMovesIsSavedOnceAtTheEndOfTheWindow) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  RmAddLooseProp(hall, Guest(1), 1, 1);
  Start();
  ASSERT_EQ(MaSaveConfig(), 0);
  const std::string before = Conf();
  VordaClient& a = Enter("a", 1, 100);
  std::int16_t h = 0;
  for (std::int64_t second = 0; second < kMaSaveDelay; ++second) {
    for (int i = 0; i < 50; ++i) a.Send(Msg_MLPr, Move(Guest(1), 0, ++h, 7));
    Settle();
    EXPECT_EQ(Conf(), before) << "saved " << second << " s after the first move";
    Advance(1);
  }
  Settle(2);
  EXPECT_TRUE(Contains(Conf(), "<prop horz=" + std::to_string(h) + " vert=7 ")) << Conf();
  EXPECT_EQ(MaConfigSaveDue(), 0);
}

TEST_F(LoosePropsTest, AStaffSaveCarriesTheChangesThatWait) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  RmAddLooseProp(hall, Guest(1), 1, 1);
  Start();
  VordaClient& user = Enter("user", 1, 100);
  VordaClient& staff = Enter("staff", 2, 100);
  MakeStaff(staff);
  user.Send(Msg_MLPr, Move(Guest(1), 0, 70, 71));
  Settle();
  EXPECT_NE(MaConfigSaveDue(), 0);
  staff.Send(Msg_LPrp, Drop(Guest(2), 80, 81));
  Settle();
  std::string conf = Conf();
  EXPECT_TRUE(Contains(conf, "horz=70 vert=71")) << conf;
  EXPECT_TRUE(Contains(conf, "horz=80 vert=81")) << conf;
  EXPECT_EQ(MaConfigSaveDue(), 0);  // nothing waits any more
}

// A save that failed leaves the changes waiting: they are tried again a minute later, not on
// every pass.
TEST_F(LoosePropsTest, ASaveThatFailedIsTriedAgainLater) {
  AddRoom(100, "Hall", RmFl_Gate);
  gConfigFile = "missing/vorda.conf";
  EXPECT_NE(MaSaveConfig(), 0);
  EXPECT_EQ(MaConfigSaveDue(), Now() + kMaSaveRetry);
  std::filesystem::create_directory(dir.file("missing"));
  Advance(kMaSaveRetry - 1);
  MaConfigIdle();
  EXPECT_FALSE(dir.exists("missing/vorda.conf"));
  Advance(1);
  MaConfigIdle();
  EXPECT_TRUE(Contains(dir.read("missing/vorda.conf"), "name=\"Hall\""));
  EXPECT_EQ(MaConfigSaveDue(), 0);
}

// A site whose file holds more loose props than the cap (saved before there was one, or under
// a higher cap) keeps every one: read, shown and written back. Only new drops are refused.
TEST_F(LoosePropsTest, AnOlderFileWithMorePropsThanTheCapKeepsThemAll) {
  const std::size_t crowd = limits::kMaxLooseProps + 3;
  std::string file =
      "<sitename address=127.0.0.1 port=1>Old</sitename>\n"
      "<caps looseprops=4></caps>\n"
      "<room id=100 name=\"Hall\" gate desc= src=>\n";
  for (int i = 1; i <= 6; ++i)
    file += "<prop horz=" + std::to_string(i) + " vert=0 id=00000000000000000000000000000000" +
            "000000" + (i < 10 ? "0" : "") + std::to_string(i) + "></prop>\n";
  file += "</room>\n<room id=101 name=\"Crowd\" desc= src=>\n";
  for (std::size_t i = 0; i < crowd; ++i)
    file += "<prop horz=" + std::to_string(i % 30000) + " vert=1></prop>\n";
  file += "</room>\n";
  dir.write("vorda.conf", file);
  ASSERT_EQ(MaParseConfig("vorda.conf"), 0);
  EXPECT_EQ(MaConfigSkipped(), 0);
  std::uint32_t hall = rmFindRoomByID(100), crowdRoom = rmFindRoomByID(101);
  ASSERT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 6u);
  ASSERT_EQ(rmGetRoomPtr(crowdRoom)->looseProps.size(), crowd);
  EXPECT_TRUE(Contains(Log(), "Room 100 holds 6 loose props, more than the 4 a room may take: all "
                              "are kept, and no more may be dropped there until fewer lie in it"));
  EXPECT_TRUE(Contains(Log(), "Room 101 shows newcomers its oldest 16384 loose props"));
  ASSERT_EQ(MaSaveConfig(), 0);
  EXPECT_EQ(Count(Conf(), "<prop "), 6 + crowd);

  Start();
  VordaClient& a = LogOn(VordaClient::Identity("a", 1));  // lands in the gate, the hall
  Settle();
  auto listed = Listed(Take(a));
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[5].horz, 1);  // the reader takes a room's props in the reverse of file order
  a.Send(Msg_LPrp, Drop(Guest(9), 9, 9));
  a.Send(Msg_DlPr, Delete(listed[0].propID, 0));
  a.Send(Msg_LPrp, Drop(Guest(9), 9, 9));  // 5 lie there, still more than 4
  Settle();
  EXPECT_EQ(ServerTexts(Take(a)),
            (Strings(2, "No more loose props may be dropped in this room")));
  EXPECT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 5u);

  // A newcomer to the crowded room is shown the oldest props, by the room's own indexes.
  a.GoToRoom(101);
  Settle();
  listed = Listed(Take(a));
  ASSERT_EQ(listed.size(), limits::kMaxLooseProps);
  const auto& kept = rmGetRoomPtr(crowdRoom)->looseProps;
  EXPECT_EQ(listed.front().horz, kept.front().horz);
  EXPECT_EQ(listed.back().horz, kept[limits::kMaxLooseProps - 1].horz);
}

TEST_F(LoosePropsTest, TheCapIsTakenUpToWhatANewcomerCanBeShown) {
  dir.write("vorda.conf", "<caps looseprops=100000></caps>\n");
  ASSERT_EQ(MaParseConfig("vorda.conf"), 0);
  EXPECT_EQ(gCaps.looseProps, limits::kMaxLooseProps);
  EXPECT_TRUE(Contains(Log(), "looseprops 100000 is more than a room can show a newcomer"));
  EXPECT_TRUE(Contains(MaConfigText(), "<caps looseprops=16384></caps>"));
}
