// Entering and leaving rooms through real clients: what a newcomer and the room learn and in
// which order, entry points, the admission checks, landing and timeout rooms, leaving, locks
// and spots of an emptied room, room lists and their updates.
#include <gtest/gtest.h>

#include <algorithm>

#include "rooms_fixture.h"

namespace {

// Helpers for reading the order of a log-on's messages and the entry point it was given.
class RoomsEntryTest : public RoomsFixture {
 protected:
  // The codes that arrived after `from` and before `to` (the room part of a log-on).
  static Strings Between(const std::vector<ClMessage>& msgs, const char* from, const char* to) {
    // Takes the codes strictly between the first `from` and the first `to`.
    Strings codes = Codes(msgs);
    auto b = std::find(codes.begin(), codes.end(), from);
    auto e = std::find(codes.begin(), codes.end(), to);
    // A missing or misordered bound returns a marker string instead of an empty list. A failing
    // EXPECT_EQ then shows which bound was missing.
    if (b == codes.end() || e == codes.end() || e < b) return {"missing " + std::string(from)};
    return Strings(b + 1, e);
  }

  // The id goes out as 16 bits, so GoTo(-1) sends 0xFFFF. The tests use that value to ask for the
  // timeout room.
  static std::string GoTo(std::int16_t id) { return PrEncodeU16(static_cast<std::uint16_t>(id)); }

  // Where the newcomer was placed, from its own "RmEn".
  static std::pair<int, int> EntryPoint(const std::vector<ClMessage>& msgs) {
    // The last RmEn is used because a newcomer's own arrival is the last one it sees. {-1, -1}
    // means none arrived.
    std::vector<ClMessage> en = Only(msgs, Msg_RmEn);
    if (en.empty()) return {-1, -1};
    PrSv_RoomOccRec occ = Decode<PrSv_RoomOccRec>(en.back());
    return {occ.HorzPos, occ.VertPos};
  }
};

}  // namespace

// Checks the messages a newcomer gets on entry, and their order, against those the room's other
// occupants get.
TEST_F(RoomsEntryTest, NewcomerLearnsTheRoomAndItsOccupantsBeforeTheRoomLearnsTheNewcomer) {
  std::uint32_t hall = AddRoom(100, "Hall", RmFl_Gate | RmFl_NoCyborg);
  Start();
  VordaClient& first = LogOn(VordaClient::Identity("first", 1));
  std::vector<ClMessage> got = Take(first);
  // The room is empty, so the newcomer gets no occupant list between RmIn and its own RmEn.
  EXPECT_EQ(Between(got, "BUrl", "UAre"), (Strings{"Room", "RmIn", "RmEn"}));  // no "RmOc"
  // The Room message starts with the picture file name, including its terminating zero byte.
  EXPECT_EQ(Only(got, Msg_Room)[0].payload.substr(0, 8), std::string("pic.png\0", 8));
  std::string info = Only(got, Msg_RmIn)[0].payload;
  ASSERT_GE(info.size(), PrSv_RmInfoRec::kSize);
  // Bytes 72 and 73 of the raw RmIn are checked to pin down the layout and byte order of the flag
  // field, independent of Decode.
  EXPECT_EQ(info.substr(72, 2), std::string("\0\1", 2));  // nocyborg
  PrSv_RmInfoRec rmIn = Decode<PrSv_RmInfoRec>(Only(got, Msg_RmIn)[0]);
  EXPECT_EQ(rmIn.roomNum, 100);
  EXPECT_EQ(rmIn.name, "Hall");
  EXPECT_EQ(Decode<PrSv_RoomOccRec>(Only(got, Msg_RmEn)[0]).ID, first.self());

  // The first user's face image and a loose prop at (7, 9) are set up so that a later newcomer
  // must be sent FImg and LpLs.
  first.Send(Msg_FImg, PrEncodeCString("http://faces/first.png"));
  PrPropID prop;
  prop.setWord(0, 0xABCD);
  RmAddLooseProp(hall, prop, 7, 9);
  VordaClient& second = Enter("second", 2, 100);
  // Second's arrival is cleared from first's messages so that After(first) below sees only third.
  Take(first);
  VordaClient& third = LogOn(VordaClient::Identity("third", 3));
  got = Take(third);
  // Order for a populated room: occupant list, then faces, then loose props, and only then the
  // newcomer's own RmEn.
  EXPECT_EQ(Between(got, "BUrl", "UAre"),
            (Strings{"Room", "RmIn", "RmOc", "FImg", "LpLs", "RmEn"}));
  PrSv_RoomOcLstRec occupants = Decode<PrSv_RoomOcLstRec>(Only(got, Msg_RmOc)[0]);
  ASSERT_EQ(occupants.occupants.size(), 2u);
  EXPECT_EQ(occupants.occupants[0].Name, "second");  // newest first
  EXPECT_EQ(occupants.occupants[1].Name, "first");
  EXPECT_EQ(occupants.occupants[1].FaceColor, kUsDefaultFaceColor);
  PrSv_ImgFaceRec face = Decode<PrSv_ImgFaceRec>(Only(got, Msg_FImg)[0]);
  EXPECT_EQ(face.ID, first.self());
  EXPECT_EQ(face.URL, "http://faces/first.png");
  PrSv_LsPropLstRec props = Decode<PrSv_LsPropLstRec>(Only(got, Msg_LpLs)[0]);
  ASSERT_EQ(props.props.size(), 1u);
  EXPECT_EQ(props.props[0].propID, prop);
  EXPECT_EQ(props.props[0].horz, 7);

  // The room hears the newcomer once, the newcomer included.
  for (VordaClient* c : {&first, &second}) {
    // Each earlier occupant sees exactly one RmEn, for third.
    std::vector<ClMessage> seen = After(*c);
    EXPECT_EQ(Codes(seen), (Strings{"RmEn"}));
    EXPECT_EQ(Decode<PrSv_RoomOccRec>(seen[0]).Name, "third");
  }
  // The server's occupant order is newest first, the same order as RmOc.
  EXPECT_EQ(Occupants(hall), (std::vector<std::uint32_t>{third.self(), second.self(),
                                                         first.self()}));
  EXPECT_EQ(rmGetRoomPtr(hall)->userCount, 3);
}

// Each newcomer is placed 44 further along both axes. In Small the third point is (132, 44),
// because 132 is past 130 down but not past 156 across. The fourth is (44, 88), because 176 is
// past 156 across while down continues from 44 to 88.
TEST_F(RoomsEntryTest, EntryPointsRunDownTheDiagonalAndWrapEachAxisOnItsOwn) {
  AddRoom(100, "Big", RmFl_Gate);
  AddRoom(101, "Small", 0, 16, 200, 150);  // wraps past 156 across and 130 down
  Start();
  struct Case {
    std::int16_t room;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {100, {{44, 44}, {88, 88}, {132, 132}, {176, 176}}},
      {101, {{44, 44}, {88, 88}, {132, 44}, {44, 88}}},
  };
  std::uint32_t uuid = 0;
  for (const Case& k : cases) {
    for (const auto& point : k.points) {
      // Each walker is a new user in the same room, so the points advance from one log-on to the
      // next.
      PrCl_IdentRec id = VordaClient::Identity("walker", ++uuid);
      id.RoomNum = k.room;
      VordaClient& c = LogOn(id);
      EXPECT_EQ(EntryPoint(Take(c)), point) << k.room;
      // The server-side position agrees with the one sent in RmEn.
      EXPECT_EQ(UserOf(c)->horzPos, point.first);
    }
  }
}

// Checks run in the order full, members, locked, staff. The first one that fails gives the only
// reply, and the user's room and position stay as they were.
TEST_F(RoomsEntryTest, AdmissionChecksRefuseInTheirOrderAndLeaveTheUserWhereItWas) {
  std::uint32_t lobby = AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t full = AddRoom(101, "Full", 0, 1);
  AddRoom(102, "Club", RmFl_Members);
  std::uint32_t locked = AddRoom(103, "Vault");
  AddRoom(104, "Staff", RmFl_Staff);
  // A capacity of 0 fails the full check at once. Together with both flags and the lock set below,
  // every check fails for room 105.
  std::uint32_t all = AddRoom(105, "All", RmFl_Members | RmFl_Staff, 0);
  std::uint32_t clubVault = AddRoom(106, "Club vault", RmFl_Members | RmFl_Staff);
  std::uint32_t staffVault = AddRoom(107, "Staff vault", RmFl_Staff);
  Start();
  Enter("sitter", 1, 101);
  VordaClient& c = Enter("guest", 2, 100);
  // A guest in group 0 fails the members check for Club and Club vault.
  UserOf(c)->group = 0;  // a guest: no "Member rooms"
  rmGetRoomPtr(locked)->locked = 1;
  for (std::uint32_t room : {all, clubVault, staffVault}) rmGetRoomPtr(room)->locked = 1;
  struct Case {
    std::int16_t room;
    const char* refusal;
  } cases[] = {
      {101, "Sorry, the room is full"},
      {102, "Members only"},
      {103, "The room is locked"},
      {104, "Staff only"},
      {105, "Sorry, the room is full"},  // every check fails; the first one answers
      {106, "Members only"},
      {107, "The room is locked"},
  };
  // The user is moved off its entry point first, so the loop can show that no refusal resets its
  // position.
  c.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{200, 100}));
  Settle(5);
  for (const Case& k : cases) {
    std::vector<ClMessage> got = Ask(c, Msg_RmRq, GoTo(k.room));
    // A refusal produces exactly one Talk and nothing else.
    EXPECT_EQ(Codes(got), (Strings{"Talk"})) << k.room;
    EXPECT_EQ(ServerTexts(got), (Strings{k.refusal})) << k.room;
    EXPECT_EQ(UserOf(c)->currRoom, lobby);
    EXPECT_EQ(UserOf(c)->horzPos, 200);
    EXPECT_EQ(UserOf(c)->vertPos, 100);
  }
  // The refusals leave the sitter alone in the full room.
  EXPECT_EQ(Occupants(full).size(), 1u);

  // Staff pass all four; entering a locked room unlocks it.
  MakeStaff(c);
  // Room 105 has capacity 0, yet staff get in, so the full check does not hold staff back either.
  std::vector<ClMessage> got = Ask(c, Msg_RmRq, GoTo(105));
  EXPECT_TRUE(ServerTexts(got).empty());
  EXPECT_EQ(Occupants(all), (std::vector<std::uint32_t>{c.self()}));
  EXPECT_EQ(rmGetRoomPtr(all)->locked, 0);
  EXPECT_TRUE(Occupants(lobby).empty());
  // Asking for the room one is in changes nothing and says nothing.
  EXPECT_TRUE(Ask(c, Msg_RmRq, GoTo(105)).empty());
}

// Asking for Cell by its id 200 meets the staff check. Asking with -1 bypasses it, but Cell's
// capacity of 1 still refuses the second user.
TEST_F(RoomsEntryTest, TimeoutRoomIsEnteredDespiteStaffButNotWhenFull) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t cell = AddRoom(200, "Cell", RmFl_Timeout | RmFl_Staff, 1);
  Start();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  EXPECT_EQ(ServerTexts(Ask(a, Msg_RmRq, GoTo(200))), (Strings{"Staff only"}));
  EXPECT_TRUE(ServerTexts(Ask(a, Msg_RmRq, GoTo(-1))).empty());
  EXPECT_EQ(UserOf(a)->currRoom, cell);
  EXPECT_EQ(ServerTexts(Ask(b, Msg_RmRq, GoTo(-1))), (Strings{"Sorry, the room is full"}));
}

// Room 0 at log-on asks for landing. a takes gate1 and b takes gate2, since each holds one. c
// finds both gates full and is placed in gate1 anyway.
TEST_F(RoomsEntryTest, LandingPicksTheFirstGateWithRoomElseTheFirstGateElseTheFirstRoom) {
  std::uint32_t plain = AddRoom(100, "Plain", 0, 1);
  std::uint32_t gate1 = AddRoom(101, "Gate one", RmFl_Gate, 1);
  std::uint32_t gate2 = AddRoom(102, "Gate two", RmFl_Gate, 1);
  Start();
  EXPECT_EQ(UserOf(Enter("a", 1, 0))->currRoom, gate1);
  EXPECT_EQ(UserOf(Enter("b", 2, 0))->currRoom, gate2);
  EXPECT_EQ(UserOf(Enter("c", 3, 0))->currRoom, gate1);  // every gate full: the first anyway
  // A room that cannot be had at log-on lands the user the same way.
  EXPECT_EQ(UserOf(Enter("d", 4, 999))->currRoom, gate1);
  EXPECT_NE(Log().find("changing user room"), std::string::npos);
  usDeleteRoom(gate1);
  usDeleteRoom(gate2);
  // With both gates deleted, all four users go to Plain even though its capacity is 1.
  EXPECT_EQ(Occupants(plain).size(), 4u);  // no gate left: the first room, full or not
}

// An unknown id, -1 with no timeout room, and an empty payload all get no reply and no move.
TEST_F(RoomsEntryTest, RequestsNamingNoRoomChangeNothing) {
  std::uint32_t lobby = AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& c = Enter("c", 1, 100);
  for (std::string payload : {GoTo(999), GoTo(-1), std::string()}) {
    EXPECT_TRUE(Ask(c, Msg_RmRq, payload).empty());
    EXPECT_EQ(UserOf(c)->currRoom, lobby);
  }
  // A room-name request for an unknown id, or with an empty payload, is answered with nothing.
  EXPECT_TRUE(Ask(c, Msg_RmNm, GoTo(999)).empty());
  EXPECT_TRUE(Ask(c, Msg_RmNm, "").empty());
}

// An occupant who leaves is announced only inside its room. The last one out unlocks the room,
// clears its spot states and tells the linked rooms.
TEST_F(RoomsEntryTest, LeavingTellsTheRestAndTheLastOneOutUnlocksAndForgetsSpots) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t study = AddRoom(101, "Study");
  std::uint32_t hall = AddRoom(102, "Hall");
  Start();
  VordaClient& a = Enter("a", 1, 101);
  VordaClient& b = Enter("b", 2, 101);
  VordaClient& watcher = Enter("watcher", 3, 102);
  Rm_RoomRec* r = rmGetRoomPtr(study);
  r->locked = 1;
  r->linkedRooms.push_back(hall);
  rmGetRoomPtr(hall)->linkedRooms.push_back(study);
  // The spot state is added so that the last departure can be shown to clear it.
  r->spotStates.push_front(Rm_StateRec{1, 5, 9});
  Take(a);

  b.Send(Msg_RmRq, GoTo(100));
  std::vector<ClMessage> gotA = After(a);
  EXPECT_EQ(Codes(gotA), (Strings{"RmLv"}));
  // The first 4 bytes of RmLv are the id of the user who left.
  EXPECT_EQ(gotA[0].payload.substr(0, 4), PrEncodeU32(b.self()));
  EXPECT_TRUE(After(watcher).empty());
  // The lock stays while anyone is still inside.
  EXPECT_EQ(r->locked, 1);

  a.Send(Msg_RmRq, GoTo(100));
  Settle();
  std::vector<ClMessage> gotW = Take(watcher);
  // The watcher's room is linked to Study, so it hears RmLk with locked 0 for room 101.
  ASSERT_EQ(Codes(gotW), (Strings{"RmLk"}));
  PrSv_LinkRmLockRec lock = Decode<PrSv_LinkRmLockRec>(gotW[0]);
  EXPECT_EQ(lock.roomID, 101);
  EXPECT_EQ(lock.locked, 0);
  EXPECT_EQ(r->locked, 0);
  EXPECT_TRUE(r->spotStates.empty());
  EXPECT_EQ(r->userCount, 0);
  EXPECT_TRUE(Only(Take(a), Msg_RmLv).empty());  // the last one out tells nobody
  EXPECT_TRUE(Only(Take(b), Msg_RmLv).empty());
}

// A newcomer gets RmLk only for linked rooms that are locked: Hall but not Yard. It then gets one
// SpSt per spot state, newest first, because push_front keeps the latest at the front.
TEST_F(RoomsEntryTest, NewcomerLearnsLockedLinkedRoomsAndSpotStates) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t study = AddRoom(101, "Study");
  std::uint32_t hall = AddRoom(102, "Hall");
  std::uint32_t yard = AddRoom(103, "Yard");
  Start();
  Rm_RoomRec* r = rmGetRoomPtr(study);
  r->linkedRooms = {hall, yard};
  rmGetRoomPtr(hall)->locked = 1;
  r->spotStates.push_front(Rm_StateRec{1, 5, 9});
  r->spotStates.push_front(Rm_StateRec{0, 6, 10});
  VordaClient& c = Enter("c", 1, 100);
  std::vector<ClMessage> got = Ask(c, Msg_RmRq, GoTo(101));
  // The tail starts at the newcomer's RmEn, where the lock and spot messages follow.
  std::vector<ClMessage> tail(std::find_if(got.begin(), got.end(),
                                           [](const ClMessage& m) { return m.code == Msg_RmEn; }),
                              got.end());
  EXPECT_EQ(Codes(tail), (Strings{"RmEn", "RmLk", "SpSt", "SpSt"}));
  ASSERT_EQ(tail.size(), 4u);
  EXPECT_EQ(Decode<PrSv_LinkRmLockRec>(tail[1]).roomID, 102);
  EXPECT_EQ(Decode<PrSv_SpotStateRec>(tail[2]).spotID, 10);  // newest first
  PrSv_SpotStateRec spot = Decode<PrSv_SpotStateRec>(tail[3]);
  EXPECT_EQ(spot.toggle, 1);
  EXPECT_EQ(spot.state, 5);
  EXPECT_EQ(spot.spotID, 9);
}

// A non-staff list leaves out the hidden Den, shows Parlour as locked because it is private, and
// shows Vault as locked because it is.
TEST_F(RoomsEntryTest, RoomListsLeaveHiddenRoomsOutAndShowPrivateOnesLocked) {
  AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Den", RmFl_Hidden);
  AddRoom(102, "Parlour", RmFl_Private);
  std::uint32_t vault = AddRoom(103, "Vault");
  Start();
  rmGetRoomPtr(vault)->locked = 1;
  VordaClient& c = Enter("c", 1, 100);
  VordaClient& staff = Enter("staff", 2, 101);
  MakeStaff(staff);

  std::vector<ClMessage> got = Ask(c, Msg_Rmls);
  ASSERT_EQ(Codes(got), (Strings{"Rmls"}));
  // The first two bytes of the payload hold the room count.
  EXPECT_EQ(got[0].payload.substr(0, 2), PrEncodeU16(3));
  PrSv_RoomListRec list = Decode<PrSv_RoomListRec>(got[0]);
  ASSERT_EQ(list.rooms.size(), 3u);
  EXPECT_EQ(list.rooms[0].name, "Lobby");
  EXPECT_EQ(list.rooms[0].numOccupants, 1);
  EXPECT_EQ(list.rooms[0].locked, 0);
  EXPECT_EQ(list.rooms[1].name, "Parlour");
  EXPECT_EQ(list.rooms[1].locked, 1);
  EXPECT_EQ(list.rooms[2].roomNum, 103);
  EXPECT_EQ(list.rooms[2].locked, 1);
  // Staff see all four rooms, the hidden one included.
  EXPECT_EQ(Decode<PrSv_RoomListRec>(Ask(staff, Msg_Rmls)[0]).rooms.size(), 4u);

  // Having asked, c hears of every change of a head count.
  staff.Send(Msg_RmRq, GoTo(100));
  // Because c has asked for the list, it gets an RlUd for both rooms whose head count changed,
  // even though one of them is the hidden Den.
  std::vector<ClMessage> updates = Only(After(c), Msg_RlUd);
  ASSERT_EQ(updates.size(), 2u);
  PrSv_RmLstInfoRec entered = Decode<PrSv_RmLstInfoRec>(updates[0]);
  EXPECT_EQ(entered.roomNum, 100);
  EXPECT_EQ(entered.numOccupants, 2);
  EXPECT_EQ(Decode<PrSv_RmLstInfoRec>(updates[1]).roomNum, 101);  // and the room it left

  // Asking for a room by id answers with its list entry, even for a private room.
  got = Ask(c, Msg_RmNm, GoTo(102));
  ASSERT_EQ(Codes(got), (Strings{"RmNm"}));
  EXPECT_EQ(Decode<PrSv_RmLstInfoRec>(got[0]).name, "Parlour");

  Take(c);
  // The log-style list is sent straight to the user record. Private rooms show "(private)" in
  // place of a count, and hidden rooms are left out.
  RmSendLogRoomList(UserOf(c));
  Strings lines;
  // Each line is cut at its first zero byte.
  for (const ClMessage& m : After(c)) lines.push_back(m.payload.substr(0, m.payload.find('\0')));
  EXPECT_EQ(lines, (Strings{"Lobby - 2", "Parlour - (private)", "Vault - 0"}));
}

// A pinned user's request for an ordinary room is ignored in silence. The -1 request still takes
// it to the timeout room, at horizontal position 512 - 22.
TEST_F(RoomsEntryTest, TimeoutAndPinnedUsersMayOnlyBeSentToTheTimeoutRoom) {
  std::uint32_t lobby = AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Garden");
  std::uint32_t cell = AddRoom(200, "Cell", RmFl_Timeout);
  Start();
  VordaClient& pinned = Enter("pinned", 2, 100);
  UserOf(pinned)->flags |= UsFl_Pinned;
  EXPECT_TRUE(Ask(pinned, Msg_RmRq, GoTo(101)).empty());
  EXPECT_EQ(UserOf(pinned)->currRoom, lobby);
  Ask(pinned, Msg_RmRq, GoTo(-1));
  EXPECT_EQ(UserOf(pinned)->currRoom, cell);
  EXPECT_EQ(UserOf(pinned)->horzPos, 512 - 22);  // a pinned user lands in its corner

  // The flags are replaced outright, so the user is now only timed out, not pinned, and is still
  // refused Lobby in silence.
  UserOf(pinned)->flags = UsFl_TimeOut;
  EXPECT_TRUE(Ask(pinned, Msg_RmRq, GoTo(100)).empty());
  EXPECT_EQ(UserOf(pinned)->currRoom, cell);
}
