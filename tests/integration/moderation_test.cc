// Moderation through real clients: sanctions whispered by staff with the rank rule, their ban
// records and their return at the next log-on, the ban list's console requests and file,
// muting, and pages.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/prop_records.h"
#include "core/limits.h"
#include "props/prop_cache.h"
#include "rooms_fixture.h"
#include "session/bans.h"
#include "users/users.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr std::uint16_t kFreeman = 1, kLord = 2, kKnight = 3;

class ModerationTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    lobby = AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Garden");
    cell = AddRoom(102, "Cell", RmFl_Timeout);
    Start();
  }
  // A user of that group in the lobby.
  VordaClient& User(const std::string& nick, std::uint32_t uuid, std::uint16_t group) {
    VordaClient& c = Enter(nick, uuid, 100);
    UserOf(c)->group = group;
    return c;
  }
  // Whispers the command to the targets; what the issuer then hears from the server.
  Strings Order(VordaClient& staff, const std::string& command,
                std::vector<std::uint32_t> targets) {
    Take(staff);
    staff.Whisper(targets, command);
    return ServerTexts(After(staff));
  }
  std::uint32_t lobby = 0, cell = 0;
};

}  // namespace

TEST_F(ModerationTest, SanctionsNeedTargetsAndRespectRank) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& knight = User("Knight", 2, kKnight);
  VordaClient& other = User("Other", 3, kKnight);
  knight.Talk("'pin");  // typed in talk: no targets, nothing at all
  EXPECT_TRUE(ServerTexts(After(knight)).empty());
  EXPECT_EQ(Order(knight, "'pin", {lord.self()}), (Strings{"Lord outranks you"}));
  EXPECT_EQ(UserOf(lord)->flags & UsFl_Pinned, 0u);
  Order(knight, "'pin", {other.self(), 0xBAD});  // equal ranks may; unknown targets skipped
  EXPECT_NE(UserOf(other)->flags & UsFl_Pinned, 0u);
  EXPECT_EQ(UserOf(other)->horzPos, 512 - 22);
  EXPECT_EQ(UserOf(other)->vertPos, 384 - 16);
  EXPECT_TRUE(Contains(Log(), "     pin set " + usBanIdentity(UserOf(other)) + " Other"));
  // The staff hear of it (Knights and Lords receive pages).
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"Other pinned by Knight"}));
  // A reversal needs no rank: a Knight may unpin a Lord, even one who is not pinned. The
  // Knight hears only the staff notice, as staff.
  EXPECT_EQ(Order(knight, "'unpin", {lord.self()}), (Strings{"Lord un-pinned by Knight"}));
  ASSERT_EQ(gBanList.size(), 2u);
  EXPECT_EQ(gBanList.front().name, "Lord");
  EXPECT_EQ(gBanList.front().flags, 0u);
}

TEST_F(ModerationTest, EachSanctionAndItsReversal) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& u = User("Target", 2, kFreeman);
  struct Case {
    const char* set;
    const char* clear;
    std::uint32_t flag;
    const char* notice;
  } cases[] = {
      {"'gag", "'ungag", UsFl_Gagged, "Target gagged by Lord"},
      {"'propgag", "'unpropgag", UsFl_PropGagged, "Target prop gagged by Lord"},
      {"'timeout", "'release", UsFl_TimeOut, "Target sent to the timeout room by Lord"},
  };
  for (const Case& c : cases) {
    Order(lord, c.set, {u.self()});
    EXPECT_NE(UserOf(u)->flags & c.flag, 0u) << c.set;
    EXPECT_EQ(usCheckBans(UserOf(u)).value_or(0) & c.flag, c.flag) << c.set;
    EXPECT_TRUE(Contains(Log(), c.notice)) << c.set;
    Order(lord, c.clear, {u.self()});
    EXPECT_EQ(UserOf(u)->flags & c.flag, 0u) << c.clear;
    EXPECT_EQ(usCheckBans(UserOf(u)).value_or(0) & c.flag, 0u) << c.clear;
  }
  EXPECT_EQ(UserOf(u)->currRoom, lobby);  // released to a landing room

  // A name gag renames to the default name first, then holds it.
  Order(lord, "'namegag", {u.self()});
  EXPECT_EQ(UserOf(u)->name, "Freeman " + std::to_string(UserOf(u)->ID));
  u.Send(Msg_Name, PrEncodeCString("Free Again"));
  Settle();
  EXPECT_EQ(UserOf(u)->name, "Freeman " + std::to_string(UserOf(u)->ID));
  EXPECT_TRUE(Contains(Log(), "Target name gagged by Lord"));
}

TEST_F(ModerationTest, APinnedTimedOutUserReleasedStaysWhereItIs) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& u = User("Target", 2, kFreeman);
  Order(lord, "'timeout", {u.self()});
  EXPECT_EQ(UserOf(u)->currRoom, cell);
  Order(lord, "'pin", {u.self()});
  Order(lord, "'release", {u.self()});
  EXPECT_EQ(UserOf(u)->flags & UsFl_TimeOut, 0u);
  EXPECT_EQ(UserOf(u)->currRoom, cell);
}

TEST_F(ModerationTest, SanctionsComeBackAtTheNextLogOn) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& u = User("Target", 2, kFreeman);
  Order(lord, "'pin", {u.self()});
  Order(lord, "'gag", {u.self()});
  u.Close();
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 1; }));
  Take(lord);
  VordaClient& again = Enter("Target", 2, 101);
  EXPECT_EQ(UserOf(again)->flags & (UsFl_Pinned | UsFl_Gagged), UsFl_Pinned | UsFl_Gagged);
  EXPECT_EQ(UserOf(again)->horzPos, 512 - 22);
  EXPECT_EQ(UserOf(again)->vertPos, 384 - 16);
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"Target signed on, is pinned gagged"}));
}

TEST_F(ModerationTest, ABanRefusesTheNextLogOnUntilTheConsoleLiftsIt) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& u = User("Target", 2, kFreeman);
  Order(lord, "'kill", {u.self()});
  ASSERT_TRUE(WaitClosed(u));
  auto kill = Only(Take(u), Msg_Kill);
  ASSERT_EQ(kill.size(), 1u);
  EXPECT_EQ(Decode<PrSv_KillMsgRec>(kill[0]).why, UsKill_Removed);

  VordaClient& refused = LogOn("Target", 2);
  ASSERT_TRUE(WaitClosed(refused));
  auto again = Only(Take(refused), Msg_Kill);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(Decode<PrSv_KillMsgRec>(again[0]).why, UsKill_Banned);

  // The console reads the list, lifts the ban, and the next log-on is admitted.
  Take(lord);
  lord.Send(Msg_REBl);
  auto list = Only(After(lord), Msg_BnLs);
  ASSERT_EQ(list.size(), 1u);
  PrSv_BanLstRec bans = Decode<PrSv_BanLstRec>(list[0]);
  ASSERT_EQ(bans.bans.size(), 1u);
  EXPECT_EQ(bans.bans[0].name, "Target");
  EXPECT_EQ(bans.bans[0].flags, UsBan_Banned);
  bans.bans[0].flags = 0;
  PrCl_BanRec stranger = bans.bans[0];
  stranger.UUID[3] ^= 1;  // no record: ignored, nothing added
  stranger.flags = UsBan_Banned;
  bans.bans.push_back(stranger);
  lord.Send(Msg_BnLs, PrEncode(bans));
  Settle();
  ASSERT_EQ(gBanList.size(), 1u);
  VordaClient& back = LogOn("Target", 2);
  EXPECT_TRUE(Has(back, Msg_SvCp));
}

TEST_F(ModerationTest, TheBanFileKeepsItsLayoutAndReadsBackReversed) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& a = User("Ann\nfake log line", 2, kFreeman);
  VordaClient& b = User("Bob", 3, kFreeman);
  Order(lord, "'gag", {a.self(), b.self()});
  std::string file = dir.read("banlist");
  ASSERT_EQ(file.size(), 160u);
  EXPECT_EQ(file.substr(4, 4), std::string("Bob\0", 4));     // newest first
  EXPECT_EQ(file.substr(84, 4), std::string("Ann?", 4));     // what the reader takes as text
  EXPECT_EQ(file[76], UsFl_Gagged);
  EXPECT_FALSE(Contains(Log(), "\nfake log line"));         // no forged line in the log
  UsLoadBans();
  ASSERT_EQ(gBanList.size(), 2u);
  EXPECT_EQ(gBanList.front().name, "Ann?fake log line");  // a load reverses the file

  // A damaged file is kept for the operator and bans nobody.
  dir.write("banlist", file.substr(0, 150));
  UsLoadBans();
  EXPECT_TRUE(gBanList.empty());
  EXPECT_EQ(dir.read("banlist.bad"), file.substr(0, 150));
  EXPECT_EQ(dir.read("banlist"), "");
}

TEST_F(ModerationTest, MutesAreASetUnmutesClearAndRankDecides) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& free = User("Free", 2, kFreeman);
  Take(free);
  EXPECT_EQ(Order(free, "'mute", {lord.self()}), (Strings{"You have muted Lord"}));
  EXPECT_EQ(Order(free, "'mute", {lord.self()}), (Strings{"You have muted Lord"}));
  EXPECT_EQ(UserOf(lord)->ignoreList, std::vector<std::uint32_t>{free.self()});
  EXPECT_EQ(UserOf(free)->ignoringList, std::vector<std::uint32_t>{lord.self()});
  lord.Talk("hear me");  // a Lord's talk reaches a Freeman who muted it
  EXPECT_EQ(Only(After(free), Msg_Talk).size(), 1u);
  Order(lord, "'mute", {free.self()});
  free.Talk("and me");  // a Freeman's talk does not reach a Lord who muted it
  Settle();
  EXPECT_TRUE(Only(Take(lord), Msg_Talk).empty());
  EXPECT_EQ(Order(free, "'unmute", {lord.self()}), (Strings{"You have unmuted Lord"}));
  EXPECT_TRUE(UserOf(lord)->ignoreList.empty());
  EXPECT_TRUE(UserOf(free)->ignoringList.empty());
}

// Mutes that cannot be kept are refused with a word, never claimed: muting oneself (which,
// repeated, once filled one's own list of muters so nobody could mute one any more), and
// muting with a full list.
TEST_F(ModerationTest, MutesThatCannotBeKeptAreRefusedAndSaidSo) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& free = User("Free", 2, kFreeman);
  for (std::size_t i = 0; i <= limits::kMaxMuteEntries; ++i) free.Whisper({free.self()}, "'mute");
  Settle(30);
  Strings said = ServerTexts(Take(free));
  EXPECT_EQ(said.size(), limits::kMaxMuteEntries + 1);
  EXPECT_EQ(said.back(), "You cannot mute yourself");
  EXPECT_TRUE(UserOf(free)->ignoreList.empty());
  EXPECT_EQ(Order(lord, "'mute", {free.self()}), (Strings{"You have muted Free"}));
  free.Talk("heard?");
  Settle();
  EXPECT_TRUE(Only(Take(lord), Msg_Talk).empty());

  // A full list: nothing stored on either side, and the issuer hears why.
  std::vector<std::uint32_t>& list = UserOf(free)->ignoringList;
  for (std::uint32_t ref = 1; list.size() < limits::kMaxMuteEntries; ++ref)
    if (!usIsUser(ref)) list.push_back(ref);
  EXPECT_EQ(Order(free, "'mute", {lord.self()}),
            (Strings{"Your mute list is full (256 users); unmute someone first"}));
  EXPECT_TRUE(UserOf(lord)->ignoreList.empty());
  EXPECT_EQ(list.size(), limits::kMaxMuteEntries);
}

TEST_F(ModerationTest, PagesReachStaffAndRepagesTheLastPager) {
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& pager = User("Pager", 2, kFreeman);
  Take(lord);
  EXPECT_EQ(Order(pager, "'page help me", {}), (Strings{"The staff has been paged"}));
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"Page from Pager in Lobby: help me"}));
  EXPECT_TRUE(Order(pager, "'page ;quietly", {}).empty());
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"Page from Pager in Lobby: ;quietly"}));
  Take(pager);
  lord.Talk("'repage on my way");
  EXPECT_EQ(ServerTexts(After(pager)), (Strings{"on my way"}));
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"Re-page from Lord: on my way"}));
  lord.Talk("'page staff only");  // staff pages are not remembered
  After(lord);
  lord.Talk("'gmsg to all");
  EXPECT_EQ(ServerTexts(After(pager)), (Strings{"to all"}));
  pager.Close();
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 1; }));
  Take(lord);
  lord.Talk("'repage anyone?");  // the last pager has left: nothing happens
  EXPECT_TRUE(ServerTexts(After(lord)).empty());
}

TEST_F(ModerationTest, APropGagEmptiesTheListAndLowersTheCounts) {
  std::filesystem::create_directory(dir.file("props"));
  gAvatarPath = "props/";
  ASSERT_EQ(PmLoadCache(), 0);
  PmCheckPropFolder();
  VordaClient& lord = User("Lord", 1, kLord);
  VordaClient& u = User("Target", 2, kFreeman);
  VordaClient& watcher = User("Watcher", 3, kFreeman);
  PrPropID p;
  p.setWord(0, 5);
  u.Send(Msg_Plst, PrEncode(PrPropLstRec{{PrPropDescRec{p, 1}}}));
  Settle();
  u.Send(Msg_PDta, PrEncode(PrCl_PropRec{PrPropDescRec{p, 1}, "five"}));
  Settle();
  ASSERT_EQ(gPmCache.props.size(), 1u);
  ASSERT_EQ(PmUsageOf(p), 1);
  Take(watcher);
  Order(lord, "'propgag", {u.self()});
  EXPECT_EQ(PmUsageOf(p), 0);
  auto lists = Only(Take(watcher), Msg_Plst);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(Decode<PrSv_PropLstRec>(lists[0]).props.empty());
  u.Send(Msg_Plst, PrEncode(PrPropLstRec{{PrPropDescRec{p, 1}}}));  // ignored while gagged
  Settle();
  EXPECT_TRUE(UserOf(u)->propList->empty());
}
