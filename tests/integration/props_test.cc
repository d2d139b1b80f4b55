// Props through real clients: worn lists and the requests for data the server lacks, uploads
// and their announcements, loose props, spot states, locks and linked rooms, and the usage
// counts that decide what a purge may delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/prop_records.h"
#include "props/prop_cache.h"
#include "rooms_fixture.h"
#include "session/props.h"
#include "users/users.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

PrPropID Prop(std::uint32_t first, std::uint8_t last = 0) {
  PrPropID id;
  id.setWord(0, first);
  id.bytes[19] = last;
  return id;
}

std::string Wear(std::initializer_list<PrPropDescRec> props) {
  return PrEncode(PrPropLstRec{std::vector<PrPropDescRec>(props)});
}

std::string Data(const PrPropID& id, std::uint32_t lastMod, const std::string& bytes) {
  return PrEncode(PrCl_PropRec{PrPropDescRec{id, lastMod}, bytes});
}

std::string Drop(const PrPropID& id, std::int16_t h, std::int16_t v, std::uint32_t lastMod = 1) {
  return PrEncode(PrCl_LoosePropRec{id, lastMod, h, v});
}

class PropsTest : public RoomsFixture {
 protected:
  // A site whose prop folder may hold props, with its cache loaded.
  void StartStoring() {
    std::filesystem::create_directory(dir.file("props"));
    gAvatarPath = "props/";
    ASSERT_EQ(PmLoadCache(), 0);
    PmCheckPropFolder();
    Start();
  }

  // The ids of the "RPrp" requests among msgs.
  static std::vector<std::uint32_t> Requested(const std::vector<ClMessage>& msgs) {
    std::vector<std::uint32_t> out;
    for (const ClMessage& m : Only(msgs, Msg_RPrp)) {
      PrPropID id;
      std::memcpy(id.bytes, m.payload.data(), std::min(m.payload.size(), PrPropID::kSize));
      out.push_back(id.word(0));
    }
    return out;
  }

  // "first word:file name" of each prop of the "Plst" lists among msgs.
  static Strings Worn(const std::vector<ClMessage>& msgs, std::uint32_t code = Msg_Plst) {
    Strings out;
    for (const ClMessage& m : Only(msgs, code))
      for (const PrSvPropDescRec& p : Decode<PrSv_PropLstRec>(m).props)
        out.push_back(std::to_string(p.propID.word(0)) + ":" + std::string(p.fileName.view()));
    return out;
  }

  // Every counted use of every prop, from the worn lists and the rooms, must be what the cache
  // counts: nothing counted twice, nothing left behind.
  static void ExpectCountsAgree() {
    for (std::size_t i = 0; i < gPmCache.props.size(); ++i) {
      const PrPropID& id = gPmCache.props[i].ID;
      int uses = 0;
      for (const USUserRec* u = gUserList; u; u = u->nextUser)
        if (u->propList)
          for (const UsWornProp& p : *u->propList) uses += p.use.counted() && p.propID == id;
      for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r))
        for (const Rm_LsPrpRec& lp : rmGetRoomPtr(r)->looseProps)
          uses += lp.use.counted() && lp.propID == id;
      EXPECT_EQ(gPmCache.usage[i], uses) << "prop " << id.word(0);
    }
  }
};

}  // namespace

TEST_F(PropsTest, MemberPropsTheCacheLacksAreAskedOfTheWearerOnly) {
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  a.Send(Msg_Plst, Wear({{Prop(7), 3}, {Prop(0, 9), 3}}));  // a member prop and a guest prop
  Settle();
  auto heardA = Take(a), heardB = Take(b);
  EXPECT_EQ(Requested(heardA), (std::vector<std::uint32_t>{7}));
  EXPECT_TRUE(Requested(heardB).empty());
  EXPECT_EQ(Worn(heardB), (Strings{"7:", "0:"}));  // the room hears it, with no file yet

  // The data comes: it is stored, counted, and the room hears where it is.
  a.Send(Msg_PDta, Data(Prop(7), 3, "picture bytes"));
  Settle();
  std::string file(PmGetCacheFName(Prop(7)));
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(dir.read("props/" + file), "picture bytes");
  EXPECT_EQ(PmUsageOf(Prop(7)), 1);
  for (VordaClient* c : {&a, &b}) {
    auto avail = Only(Take(*c), Msg_PAvl);
    ASSERT_EQ(avail.size(), 1u);
    PrSv_PropAvailRec rec = Decode<PrSv_PropAvailRec>(avail[0]);
    EXPECT_EQ(rec.ID.word(0), 7u);
    EXPECT_EQ(rec.fileName, file);
  }

  // A newer stamp is asked for again; the same or an older one is counted and not asked for.
  a.Send(Msg_Plst, Wear({{Prop(7), 4}}));
  Settle();
  EXPECT_EQ(Requested(Take(a)), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(PmUsageOf(Prop(7)), 0);
  b.Send(Msg_Plst, Wear({{Prop(7), 2}}));
  Settle();
  EXPECT_TRUE(Requested(Take(b)).empty());
  EXPECT_EQ(Worn(Take(a)), (Strings{"7:" + file}));
  EXPECT_EQ(PmUsageOf(Prop(7)), 1);
  ExpectCountsAgree();
}

// Data nobody asked for is not stored, so no client can fill the disk with it.
TEST_F(PropsTest, DataIsTakenOnlyWhenItWasAskedFor) {
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  a.Send(Msg_PDta, Data(Prop(5), 1, "unasked"));
  a.Send(Msg_Plst, Wear({{Prop(6), 1}}));
  b.Send(Msg_PDta, Data(Prop(6), 1, "asked of someone else"));
  // Cut short: its length counts far more bytes than came (padding aside).
  std::string cut = PrEncode(PrCl_PropRec{PrPropDescRec{Prop(6), 1}, std::string(100, 'x')});
  a.Send(Msg_PDta, cut.substr(0, 40));
  Settle();
  EXPECT_TRUE(gPmCache.props.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("props")));
  a.Send(Msg_PDta, Data(Prop(6), 1, "asked"));
  a.Send(Msg_PDta, Data(Prop(6), 2, "only once"));
  Settle();
  ASSERT_EQ(gPmCache.props.size(), 1u);
  EXPECT_EQ(dir.read("props/" + std::string(PmGetCacheFName(Prop(6)))), "asked");
}

TEST_F(PropsTest, WithoutAUsablePropFolderNothingIsAskedForOrStored) {
  AddRoom(100, "Lobby", RmFl_Gate);
  gAvatarPath = "/";
  ASSERT_EQ(PmLoadCache(), 0);
  PmCheckPropFolder();
  Start();
  VordaClient& a = Enter("a", 1, 100);
  a.Send(Msg_Plst, Wear({{Prop(7), 3}}));
  a.Send(Msg_LPrp, Drop(Prop(8), 10, 10));
  a.Send(Msg_PDta, Data(Prop(7), 3, "bytes"));
  Settle();
  EXPECT_TRUE(Requested(Take(a)).empty());
  EXPECT_TRUE(gPmCache.props.empty());
  EXPECT_TRUE(Contains(Log(), "no prop data is asked for or stored"));
}

TEST_F(PropsTest, AnAvailablePropIsAnnouncedToTheFirstTwentyRoomsWearingIt) {
  for (std::uint16_t id = 1; id <= 25; ++id) AddRoom(id, ("Room " + std::to_string(id)).c_str());
  StartStoring();
  std::vector<VordaClient*> wearers;
  for (std::uint16_t id = 1; id <= 25; ++id) {
    VordaClient& c = Enter("w" + std::to_string(id), 100 + id, static_cast<std::int16_t>(id));
    c.Send(Msg_Plst, Wear({{Prop(9), 1}}));
    wearers.push_back(&c);
  }
  Settle();
  wearers.back()->Send(Msg_PDta, Data(Prop(9), 1, "x"));
  Settle(30);
  int told = 0;
  for (VordaClient* c : wearers) told += Only(Take(*c), Msg_PAvl).size() == 1;
  EXPECT_EQ(told, 20);
  EXPECT_EQ(PmUsageOf(Prop(9)), 25);
  ExpectCountsAgree();
}

TEST_F(PropsTest, ListsAreReplacedWholeAndReleasedWhenTheirWearerLeaves) {
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  a.Send(Msg_Plst, Wear({{Prop(1), 1}, {Prop(2), 1}}));
  Settle();
  a.Send(Msg_PDta, Data(Prop(1), 1, "one"));
  a.Send(Msg_PDta, Data(Prop(2), 1, "two"));
  b.Send(Msg_Plst, Wear({{Prop(1), 1}}));
  Settle();
  EXPECT_EQ(PmUsageOf(Prop(1)), 2);
  a.Send(Msg_Plst, Wear({}));  // an empty list
  Settle();
  auto plst = Only(Take(b), Msg_Plst);
  ASSERT_FALSE(plst.empty());
  EXPECT_EQ(Decode<PrSv_PropLstRec>(plst.back()).ID, a.self());
  EXPECT_TRUE(Decode<PrSv_PropLstRec>(plst.back()).props.empty());
  EXPECT_EQ(PmUsageOf(Prop(1)), 1);
  EXPECT_EQ(PmUsageOf(Prop(2)), 0);

  // A newcomer learns what each occupant wears.
  VordaClient& c = Connect();
  c.LogOn(VordaClient::Identity("c", 3));
  ASSERT_TRUE(PumpUntil([&] { return Has(c, Msg_SvCp); }));
  Settle();
  EXPECT_EQ(Worn(Take(c)), (Strings{"1:" + std::string(PmGetCacheFName(Prop(1)))}));

  // b leaves: its use goes with it, so the purge may delete both props now.
  b.Close();
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 2; }));
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
  ExpectCountsAgree();
  EXPECT_EQ(PmPurge(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("props")));
}

TEST_F(PropsTest, GivePropShowsTheIssuersListToLoggedOnTargetsOnly) {
  AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Far");
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& far = Enter("far", 2, 101);
  EXPECT_EQ(usGiveProp(UserOf(a), std::vector<std::uint32_t>{far.self()}), 0);  // no list yet
  a.Send(Msg_Plst, Wear({{Prop(0, 4), 1}}));
  Settle();
  Take(far);
  std::vector<std::uint32_t> targets = {far.self(), 0xDEAD};
  usGiveProp(UserOf(a), targets);
  Settle();
  auto heard = Take(far);
  EXPECT_EQ(Worn(heard, Msg_GPrp), (Strings{"0:"}));
  EXPECT_EQ(Decode<PrSv_PropLstRec>(Only(heard, Msg_GPrp)[0]).ID, a.self());
}

TEST_F(PropsTest, LoosePropsAreDroppedMovedAndDeletedByIndexAndId) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  AddRoom(101, "Bare", RmFl_NoLooseProps);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);

  a.Send(Msg_LPrp, Drop(Prop(3), 10, 20));  // a member prop the server lacks
  Settle();
  Strings codes = Codes(Take(a));
  auto asked = std::find(codes.begin(), codes.end(), "RPrp");
  auto dropped = std::find(codes.begin(), codes.end(), "LPrp");
  EXPECT_TRUE(asked < dropped && dropped != codes.end());  // asked before the room hears it
  a.Send(Msg_LPrp, Drop(Prop(0, 1), 30, 40));  // a guest prop: never asked for
  a.Send(Msg_LPrp, Drop(Prop(0, 2), 50, 60));
  Settle();
  EXPECT_TRUE(Requested(Take(a)).empty());
  auto lp = Only(Take(b), Msg_LPrp);
  ASSERT_EQ(lp.size(), 3u);
  EXPECT_EQ(Decode<PrSvLsPrpRec>(lp[2]).horz, 50);
  Advance(kMaSaveDelay);  // an ordinary user's changes are saved together, a little later
  Settle(1);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<prop horz=50 vert=60"));

  // Index 2 with the id of index 1 changes nothing; the right pair moves and deletes.
  PrCl_DlLoosePrpRec wrong{Prop(0, 1), 2};
  a.Send(Msg_DlPr, PrEncode(wrong));
  Settle();
  EXPECT_TRUE(Only(Take(b), Msg_DlPr).empty());
  EXPECT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 3u);
  std::string del = PrEncode(PrCl_DlLoosePrpRec{Prop(3), 0});
  a.Send(Msg_DlPr, del);
  Settle();
  auto dl = Only(Take(b), Msg_DlPr);
  ASSERT_EQ(dl.size(), 1u);
  EXPECT_EQ(dl[0].payload.substr(0, del.size()), del);  // the request as it came
  std::string move = PrEncode(PrCl_MvLoosePrpRec{Prop(0, 1), 0, 77, 88});  // was index 1
  a.Send(Msg_MLPr, move);
  Settle();
  EXPECT_EQ(Only(Take(b), Msg_MLPr).size(), 1u);
  ASSERT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 2u);
  EXPECT_EQ(rmGetRoomPtr(hall)->looseProps[0].horz, 77);
  Advance(kMaSaveDelay);
  Settle(1);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<prop horz=77 vert=88"));
  EXPECT_FALSE(Contains(dir.read("vorda.conf"), "horz=10 vert=20"));

  // A room without loose props refuses the drop and tells only the dropper.
  a.Send(Msg_RmRq, PrEncodeU16(101));
  Settle();
  Take(a);
  a.Send(Msg_LPrp, Drop(Prop(0, 3), 1, 1));
  Settle();
  EXPECT_EQ(ServerTexts(Take(a)), (Strings{"Loose props are not permitted in this room"}));

  // Cleaning: every loose prop goes and the room hears an empty list.
  RmClean(hall);
  Settle();
  auto clean = Only(Take(b), Msg_LpLs);
  ASSERT_EQ(clean.size(), 1u);
  EXPECT_EQ(clean[0].payload.size(), 4u);
  ExpectCountsAgree();
}

TEST_F(PropsTest, LoosePropCountsFollowTheirDataAndTheirRoom) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  std::uint32_t attic = AddRoom(101, "Attic");
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  a.Send(Msg_LPrp, Drop(Prop(4), 1, 1));
  Settle();
  a.Send(Msg_PDta, Data(Prop(4), 1, "four"));
  Settle();
  EXPECT_EQ(PmUsageOf(Prop(4)), 1);  // counted once its data arrived
  RmAddLooseProp(attic, Prop(4), 5, 5);
  EXPECT_EQ(PmUsageOf(Prop(4)), 2);
  usDeleteRoom(attic);
  EXPECT_EQ(PmUsageOf(Prop(4)), 1);  // a deleted room's props release their uses
  ExpectCountsAgree();
  EXPECT_EQ(PmPurge(), 0u);
  EXPECT_EQ(rmGetRoomPtr(hall)->looseProps.size(), 1u);
}

TEST_F(PropsTest, SpotStatesAreRelayedOnlyWhenTheyChange) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  for (std::uint16_t state : {1, 1, 2}) a.Send(Msg_SpSt, PrEncode(PrSv_SpotStateRec{0, state, 5}));
  Settle();
  auto sp = Only(Take(b), Msg_SpSt);
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(Decode<PrSv_SpotStateRec>(sp[1]).state, 2);
  EXPECT_EQ(std::distance(rmGetRoomPtr(hall)->spotStates.begin(),
                          rmGetRoomPtr(hall)->spotStates.end()),
            1);
}

TEST_F(PropsTest, LocksNeedMemberRoomsAndLinkRoomsBothWaysOnce) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate);
  std::uint32_t study = AddRoom(101, "Study");
  StartStoring();
  VordaClient& guest = Enter("guest", 1, 100);
  VordaClient& member = Enter("member", 2, 100);
  VordaClient& neighbour = Enter("neighbour", 3, 101);
  UserOf(guest)->group = 0;
  guest.Send(Msg_RmLk, PrEncode(PrCl_RmLockRec{1, 0, 7, 101}));
  Settle();
  EXPECT_EQ(ServerTexts(Take(guest)), (Strings{"Members only"}));
  EXPECT_EQ(rmGetRoomPtr(hall)->locked, 0);

  for (int i = 0; i < 2; ++i) member.Send(Msg_RmLk, PrEncode(PrCl_RmLockRec{1, 0, 7, 101}));
  member.Send(Msg_RmLk, PrEncode(PrCl_RmLockRec{1, 0, 7, 100}));  // itself: never linked
  Settle();
  EXPECT_EQ(rmGetRoomPtr(hall)->locked, 1);
  EXPECT_EQ(rmGetRoomPtr(hall)->linkedRooms, (std::vector<std::uint32_t>{study}));
  EXPECT_EQ(rmGetRoomPtr(study)->linkedRooms, (std::vector<std::uint32_t>{hall}));
  auto heard = Take(member);
  EXPECT_EQ(Codes(Only(heard, Msg_SpSt)).size(), 3u);
  auto lock = Only(Take(neighbour), Msg_RmLk);
  ASSERT_EQ(lock.size(), 2u);
  EXPECT_EQ(Decode<PrSv_LinkRmLockRec>(lock[0]).roomID, 100);
  EXPECT_EQ(Decode<PrSv_LinkRmLockRec>(lock[0]).locked, 1);

  // Deleting the linked room leaves no link to a freed room behind.
  usDeleteRoom(study);
  EXPECT_TRUE(rmGetRoomPtr(hall)->linkedRooms.empty());
}

TEST_F(PropsTest, AListCountsAndAsksForEachPropOnceHoweverOftenItNamesIt) {
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  a.Send(Msg_Plst, Wear({{Prop(7), 1}, {Prop(7), 1}, {Prop(8), 1}, {Prop(7), 1}, {Prop(8), 1}}));
  Settle();
  EXPECT_EQ(Requested(Take(a)), (std::vector<std::uint32_t>{7, 8}));
  EXPECT_EQ(Worn(Take(b)).size(), 5u);  // the room hears the list as it came
  a.Send(Msg_PDta, Data(Prop(7), 1, "seven"));
  b.Send(Msg_Plst, Wear({{Prop(7), 1}, {Prop(7), 1}, {Prop(7), 1}}));
  Settle();
  EXPECT_EQ(PmUsageOf(Prop(7)), 2);
  ExpectCountsAgree();
  a.Send(Msg_Plst, Wear({}));
  b.Send(Msg_Plst, Wear({{Prop(8), 1}}));
  Settle();
  EXPECT_EQ(PmUsageOf(Prop(7)), 0);
  ExpectCountsAgree();
}

// The budget belongs to the address: logging on again does not renew it; an hour later it is
// whole again. Its refusal is logged once.
TEST_F(PropsTest, AnAddressStoresItsHourOfPropDataAndNoMore) {
  gCaps.propData = 16;  // KiB: four props of one block each
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  a.Send(Msg_Plst, Wear({{Prop(1), 1}, {Prop(2), 1}, {Prop(3), 1}, {Prop(4), 1}, {Prop(5), 1},
                         {Prop(6), 1}}));
  Settle();
  EXPECT_EQ(Requested(Take(a)).size(), 6u);
  for (std::uint32_t i = 1; i <= 6; ++i) a.Send(Msg_PDta, Data(Prop(i), 1, std::string(4096, 'x')));
  Settle();
  EXPECT_EQ(gPmCache.props.size(), 4u);
  EXPECT_TRUE(PmGetCacheFName(Prop(5)).empty());
  a.Send(Msg_Plst, Wear({{Prop(9), 1}}));
  Settle();
  EXPECT_TRUE(Requested(Take(a)).empty());

  a.Close();
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 0; }));
  VordaClient& again = Enter("again", 2, 100);  // the same address
  again.Send(Msg_Plst, Wear({{Prop(9), 1}}));
  Settle();
  EXPECT_TRUE(Requested(Take(again)).empty());
  EXPECT_EQ(Occurrences(Log(), "reached 16 KiB this hour"), 1u);

  Advance(3600);
  again.Send(Msg_Plst, Wear({{Prop(9), 1}}));
  Settle();
  EXPECT_EQ(Requested(Take(again)), (std::vector<std::uint32_t>{9}));
  again.Send(Msg_PDta, Data(Prop(9), 1, "nine"));
  Settle();
  EXPECT_FALSE(PmGetCacheFName(Prop(9)).empty());
}

TEST_F(PropsTest, AFullCacheAsksForAndTakesNothingUntilAPurgeMakesRoom) {
  gCaps.propCache = 1;  // MiB: eight props of 128 KiB
  AddRoom(100, "Lobby", RmFl_Gate);
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  MakeStaff(a);
  std::vector<PrPropDescRec> nine;
  for (std::uint32_t i = 1; i <= 9; ++i) nine.push_back({Prop(i), 1});
  a.Send(Msg_Plst, PrEncode(PrPropLstRec{nine}));
  Settle();
  EXPECT_EQ(Requested(Take(a)).size(), 9u);
  for (std::uint32_t i = 1; i <= 9; ++i)
    a.Send(Msg_PDta, Data(Prop(i), 1, std::string(128 * 1024, 'x')));
  a.Send(Msg_Plst, Wear({{Prop(20), 1}}));  // its echo comes once the data was dealt with
  a.Send(Msg_LPrp, Drop(Prop(21), 5, 5));
  ASSERT_TRUE(PumpUntil([&] { return Has(a, Msg_LPrp); }));
  EXPECT_TRUE(Requested(Take(a)).empty());
  EXPECT_EQ(gPmCache.props.size(), 8u);
  std::uint64_t onDisk = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir.file("props")))
    onDisk += f.file_size();
  EXPECT_EQ(onDisk, 1024u * 1024u);
  EXPECT_EQ(Occurrences(Log(), "The prop cache reached 1 MiB"), 1u);

  // Nothing wears the eight any more: a purge makes room, and data is asked for again.
  a.Talk("'purgeprops");
  Settle();
  EXPECT_EQ(ServerTexts(Take(a)), (Strings{"8 props purged"}));
  a.Send(Msg_Plst, Wear({{Prop(22), 1}}));
  Settle();
  EXPECT_EQ(Requested(Take(a)), (std::vector<std::uint32_t>{22}));
}

// 65,536 uses made a 16-bit count read 0: here 70,001 uses, less 4,465, would have read 0.
TEST_F(PropsTest, APurgeKeepsAPropUsedSeventyThousandTimes) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t store = AddRoom(101, "Store");
  std::uint32_t attic = AddRoom(102, "Attic");
  gCaps.looseProps = 100000;
  StartStoring();
  VordaClient& a = Enter("a", 1, 100);
  MakeStaff(a);
  a.Send(Msg_Plst, Wear({{Prop(7), 1}}));
  Settle();
  a.Send(Msg_PDta, Data(Prop(7), 1, "seven"));
  Settle();
  for (int i = 0; i < 65535; ++i) RmAddLooseProp(store, Prop(7), 0, 0);
  for (int i = 0; i < 4465; ++i) RmAddLooseProp(attic, Prop(7), 0, 0);
  EXPECT_EQ(PmUsageOf(Prop(7)), 70001u);
  RmClean(attic);
  EXPECT_EQ(PmUsageOf(Prop(7)), 65536u);
  Take(a);
  a.Talk("'purgeprops");
  Settle();
  EXPECT_EQ(ServerTexts(Take(a)), (Strings{"0 props purged"}));
  EXPECT_EQ(dir.read("props/" + std::string(PmGetCacheFName(Prop(7)))), "seven");
}
