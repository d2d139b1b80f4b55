// The room registry: list order and its links, ids, look-ups, predicates, deletion and the
// room element the configuration writer gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/settings.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "site/config.h"
#include "wiring.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { SiteReset(); }
  void TearDown() override { SiteReset(); }

  // Adds a room with the name "room<id>" unless one is given, max occupancy 16, size 512x384 and
  // empty desc and src. A refused add is recorded as a test failure, and 0 is returned because the
  // out value stays 0.
  std::uint32_t Add(std::uint16_t id, std::uint32_t flags = 0, const char* name = nullptr) {
    std::uint32_t room = 0;
    std::string n = name ? name : "room" + std::to_string(id);
    EXPECT_EQ(RmAddRoom(id, flags, 16, 512, 384, n.c_str(), "", "", &room), 0);
    return room;
  }

  // The ids in list order, checked against the backward links and the count on the way.
  std::vector<int> Order() {
    std::vector<int> ids;
    std::uint32_t prev = 0;
    for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r)) {
      // prev starts at 0, so the head's prevRoom must be 0. Each later room must point back at the
      // room visited just before it.
      EXPECT_EQ(rmGetRoomPtr(r)->prevRoom, prev);
      ids.push_back(RmGetID(r));
      prev = r;
    }
    // The count is compared after the walk, so a list longer or shorter than RMNumRooms fails
    // here.
    EXPECT_EQ(static_cast<int>(ids.size()), RMNumRooms);
    return ids;
  }
};

}  // namespace

TEST_F(Registry, NewRoomHasItsSettingsAndDefaults) {
  std::uint32_t room = 0;
  // desc and src are given different texts so the checks below show which argument lands in which
  // field.
  ASSERT_EQ(RmAddRoom(5, RmFl_Gate, 20, 640, 480, "Gate", "g.rmd", "g2.rmd", &room), 0);
  ASSERT_NE(room, 0u);
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  EXPECT_EQ(r->id, 5);
  EXPECT_EQ(r->maxOcc, 20);
  EXPECT_EQ(r->desc, "g.rmd");
  EXPECT_EQ(r->src, "g2.rmd");
  EXPECT_EQ(r->hEnter, 44);
  EXPECT_EQ(r->vEnter, 44);
  EXPECT_EQ(r->locked, 0);
  EXPECT_EQ(r->userCount, 0);
  std::int16_t w = 0, h = 0;
  RmGetRoomDim(room, &w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // Texts are cut to their fields and always terminated.
  std::string longName(200, 'n');
  // Null desc and src are accepted and read back as empty.
  ASSERT_EQ(RmAddRoom(6, 0, 16, 512, 384, longName.c_str(), nullptr, nullptr, &room), 0);
  EXPECT_EQ(rmGetRoomPtr(room)->name.size(), 64u);
  EXPECT_TRUE(rmGetRoomPtr(room)->desc.empty());
}

TEST_F(Registry, DuplicateIdIsRefusedAndListUnchanged) {
  Add(100);
  Add(101);
  // room is preset to 77 so the test can show that a refused add leaves the out value untouched.
  std::uint32_t room = 77;
  EXPECT_EQ(RmAddRoom(100, 0, 16, 512, 384, "again", "", "", &room), -1);
  EXPECT_EQ(room, 77u);
  // RmInsertRoom refuses a duplicate id with the same -1 as RmAddRoom.
  EXPECT_EQ(RmInsertRoom(0, 101, 0, 16, 512, 384, "again", "", ""), -1);
  EXPECT_EQ(Order(), (std::vector<int>{100, 101}));
  // An insertion point that names no room gives -43, a code apart from the duplicate's -1, and the
  // list stays as it was.
  EXPECT_EQ(RmInsertRoom(0xFFFFF, 300, 0, 16, 512, 384, "x", "", ""), -43);
  EXPECT_EQ(Order(), (std::vector<int>{100, 101}));
}

TEST_F(Registry, AvailableIdIsTheSmallestFreeFromHundred) {
  EXPECT_EQ(RmGetAvailID(), 100);
  // Id 5 is below 100 and plays no part in the search.
  Add(5);
  Add(100);
  Add(101);
  Add(103);
  // 100, 101 and 103 are taken, so 102 is the gap. Once it is filled, 100 to 103 run unbroken and
  // the answer is 104.
  EXPECT_EQ(RmGetAvailID(), 102);
  Add(102);
  EXPECT_EQ(RmGetAvailID(), 104);
  RmDelete(rmFindRoomByID(101));
  EXPECT_EQ(RmGetAvailID(), 101);  // a deleted room's id is free again
}

TEST_F(Registry, InsertKeepsBothDirectionsConsistent) {
  std::uint32_t a = Add(1);
  Add(2);
  std::uint32_t head = 0;
  // Inserting after 0 puts the room at the head: RMFirstRoom becomes it, and the old head gets it
  // as prevRoom.
  ASSERT_EQ(RmInsertRoom(0, 10, 0, 16, 512, 384, "head", "", "", &head), 0);
  EXPECT_EQ(RMFirstRoom, head);
  EXPECT_EQ(rmGetRoomPtr(a)->prevRoom, head);
  ASSERT_EQ(RmInsertRoom(a, 11, 0, 16, 512, 384, "mid", "", ""), 0);
  std::uint32_t last = 0;
  // Inserting after the last room makes it the new tail. The append below lands after it.
  ASSERT_EQ(RmInsertRoom(rmFindRoomByID(2), 12, 0, 16, 512, 384, "tail", "", "", &last), 0);
  EXPECT_EQ(Order(), (std::vector<int>{10, 1, 11, 2, 12}));
  Add(13);  // appending still goes after the inserted tail
  EXPECT_EQ(Order(), (std::vector<int>{10, 1, 11, 2, 12, 13}));
  EXPECT_EQ(RMNumRooms, 6);
}

TEST_F(Registry, MoveUpAndDown) {
  struct Case {
    int room;  // id of the room to move
    std::int16_t places;
    std::vector<int> order;
  } cases[] = {
      {1, -1, {1, 2, 3, 4, 5}},   {5, 1, {1, 2, 3, 4, 5}},    {3, 0, {1, 2, 3, 4, 5}},
      {3, -100, {3, 1, 2, 4, 5}}, {3, -1, {1, 3, 2, 4, 5}},   {3, -2, {3, 1, 2, 4, 5}},
      {3, 1, {1, 2, 4, 3, 5}},    {3, 2, {1, 2, 4, 5, 3}},    {1, 100, {2, 3, 4, 5, 1}},
      {2, 3, {1, 3, 4, 5, 2}},    {5, -4, {5, 1, 2, 3, 4}},   {4, -32768, {4, 1, 2, 3, 5}},
  };
  for (const Case& c : cases) {
    // The list is rebuilt from 1 to 5 for every case, so the cases do not affect one another.
    SiteReset();
    for (int id = 1; id <= 5; ++id) Add(id);
    EXPECT_EQ(RmMove(rmFindRoomByID(c.room), c.places), 0);
    EXPECT_EQ(Order(), c.order) << "room " << c.room << " by " << c.places;
  }
  SiteReset();
  Add(1);
  // A room alone in the list stays put whatever the distance, and the call still returns 0.
  EXPECT_EQ(RmMove(RMFirstRoom, 5), 0);
  EXPECT_EQ(Order(), (std::vector<int>{1}));
}

TEST_F(Registry, DeleteUnlinksFreesAndDropsLinks) {
  std::uint32_t a = Add(1), b = Add(2), c = Add(3);
  // The links are set by hand in both directions: a with b, and b with c.
  rmGetRoomPtr(a)->linkedRooms.push_back(b);
  rmGetRoomPtr(b)->linkedRooms.push_back(a);
  rmGetRoomPtr(b)->linkedRooms.push_back(c);
  rmGetRoomPtr(c)->linkedRooms.push_back(b);

  // Deleting b takes it out of the list and frees its record. It also drops b from the linkedRooms
  // of a and c.
  RmDelete(b);
  EXPECT_EQ(Order(), (std::vector<int>{1, 3}));
  EXPECT_EQ(rmGetRoomPtr(b), nullptr);
  EXPECT_EQ(RmGetID(b), 0);  // a stale reference names no room
  EXPECT_TRUE(rmGetRoomPtr(a)->linkedRooms.empty());
  EXPECT_TRUE(rmGetRoomPtr(c)->linkedRooms.empty());

  // Deleting the head makes the next room, c, the head.
  RmDelete(a);
  EXPECT_EQ(RMFirstRoom, c);
  RmDelete(c);
  EXPECT_EQ(RMFirstRoom, 0u);
  EXPECT_EQ(RMNumRooms, 0);
  RmDelete(c);  // already gone: nothing happens
  // Once the list has been emptied, adding works again from a clean head.
  Add(4);
  EXPECT_EQ(Order(), (std::vector<int>{4}));
}

TEST_F(Registry, LookUps) {
  std::uint32_t a = Add(100, RmFl_Private | RmFl_Hidden, "Lobby");
  std::uint32_t b = Add(101, RmFl_NoWhisper | RmFl_NoSpoof | RmFl_NoLooseProps, "lobby");
  rmGetRoomPtr(a)->src = "lobby.rmd";
  rmGetRoomPtr(b)->src = "lobby.rmd";

  // Name look-up is case-sensitive: "Lobby" and "lobby" are different rooms, and "LOBBY" matches
  // none, giving 0.
  EXPECT_EQ(RmNameToID("Lobby"), 100);
  EXPECT_EQ(RmNameToID("lobby"), 101);
  EXPECT_EQ(RmNameToID("LOBBY"), 0);
  EXPECT_EQ(RmFindFile("lobby.rmd"), a);  // the first in list order
  // File look-up needs the whole src text; "lobby" alone does not match "lobby.rmd".
  EXPECT_EQ(RmFindFile("lobby"), 0u);

  FixedText<65> name;
  int priv = -1, locked = -1, hidden = -1;
  RmGetName(a, &name, &priv, &locked, &hidden);
  EXPECT_EQ(name, "Lobby");
  EXPECT_EQ(priv, 1);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(hidden, 1);
  RmGetName(0, &name, &priv, &locked, &hidden);
  EXPECT_EQ(name, "");
  EXPECT_EQ(priv + locked + hidden, 3);

  // Each May predicate gives 1 when the room lacks the matching No flag and 0 when it has it; the
  // room reference 0 gives 0.
  EXPECT_EQ(RmMayWhisper(a), 1);
  EXPECT_EQ(RmMaySpoof(a), 1);
  EXPECT_EQ(RmMayLooseProps(a), 1);
  EXPECT_EQ(RmMayWhisper(b), 0);
  EXPECT_EQ(RmMaySpoof(b), 0);
  EXPECT_EQ(RmMayLooseProps(b), 0);
  EXPECT_EQ(RmMayWhisper(0), 0);
  EXPECT_EQ(RmMaySpoof(0), 0);
  EXPECT_EQ(RmGetID(0), 0);
}

TEST_F(Registry, ChangingAnIdKeepsTheIdIndex) {
  std::uint32_t a = Add(100);
  // Changing the id from 100 to 200 moves the room in the id index. 200 now finds the room, while
  // 100 finds nothing and is free both for RmGetAvailID and for a new add.
  rmSetRoomInfo(a, 200, RmFl_Gate, 10, 100, 100, "moved", "d", "s");
  EXPECT_EQ(RmGetID(a), 200);
  EXPECT_EQ(rmFindRoomByID(200), a);
  EXPECT_EQ(rmFindRoomByID(100), 0u);
  EXPECT_EQ(RmGetAvailID(), 100);
  EXPECT_EQ(RmAddRoom(200, 0, 16, 512, 384, "dup", "", "", nullptr), -1);
  EXPECT_EQ(RmAddRoom(100, 0, 16, 512, 384, "free again", "", "", nullptr), 0);
}

TEST_F(Registry, LoosePropsAreKeptInDropOrderWhereAllowed) {
  std::uint32_t open = Add(1), closed = Add(2, RmFl_NoLooseProps);
  // a is set at its first byte and b at its last, so telling them apart needs the whole id
  // compared.
  PrPropID a, b;
  a.bytes[0] = 1;
  b.bytes[19] = 2;
  RmAddLooseProp(open, a, 1, 2);
  RmAddLooseProp(open, b, 3, 4);
  // Drops into a room flagged NoLooseProps, or into room 0, are ignored.
  RmAddLooseProp(closed, a, 1, 2);
  RmAddLooseProp(0, a, 1, 2);
  ASSERT_EQ(rmGetRoomPtr(open)->looseProps.size(), 2u);
  EXPECT_TRUE(rmGetRoomPtr(open)->looseProps.front().propID == a);
  EXPECT_TRUE(rmGetRoomPtr(open)->looseProps.back().propID == b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(rmGetRoomPtr(closed)->looseProps.empty());
}

TEST_F(Registry, SavedRoomLeavesDefaultsOut) {
  Add(7, 0, "Plain");
  // Room 7 keeps every default, so only its id, name and the empty desc and src are written. Room
  // 8 differs in maxocc and height, so those appear along with gate and staff, in the order of the
  // expected text.
  std::uint32_t r = Add(8, RmFl_Staff | RmFl_Gate | 0x10000, "Odd");
  rmGetRoomPtr(r)->maxOcc = 0;
  rmGetRoomPtr(r)->height = 100;
  std::string out;
  EXPECT_EQ(RmSaveRooms(out), 0);
  // Bits without a keyword are not written.
  EXPECT_EQ(out,
            "<room id=7 name=\"Plain\" desc= src=></room>\n"
            "<room id=8 name=\"Odd\" maxocc=0 gate staff height=100 desc= src=></room>\n");
}

TEST_F(Registry, DebugVerifyReportsABrokenListOnly) {
  // With debug logging on every change walks the list. The log is closed here, so its lines
  // go to standard error.
  gDebugFlag = 1;
  ::testing::internal::CaptureStderr();
  // These adds, the move and the delete leave the list sound, so the captured output must not
  // mention verify.
  for (int id = 1; id <= 4; ++id) Add(id);
  // Moving 4 by -2 in 1,2,3,4 gives 1,4,2,3; deleting 1 then leaves 4,2,3.
  RmMove(rmFindRoomByID(4), -2);
  RmDelete(rmFindRoomByID(1));
  std::string clean = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Order(), (std::vector<int>{4, 2, 3}));

  ::testing::internal::CaptureStderr();
  Rm_RoomRec* third = rmGetRoomPtr(rmFindRoomByID(3));
  std::uint32_t saved = third->prevRoom;
  // The verify run by Add(5) sees this broken back link. The link is restored right after so that
  // later walks see a sound list.
  third->prevRoom = 0;  // a broken back link
  Add(5);
  third->prevRoom = saved;
  // Add(6)'s verify then finds a user count that the occupant list does not bear out.
  rmGetRoomPtr(rmFindRoomByID(5))->userCount = 2;  // counts an occupant it does not list
  Add(6);
  std::string broken = ::testing::internal::GetCapturedStderr();
  gDebugFlag = 0;

  EXPECT_EQ(clean.find("verify"), std::string::npos) << clean;
  EXPECT_NE(broken.find("Room list failed verify"), std::string::npos) << broken;
  EXPECT_NE(broken.find("Rood 5 numusers exceeds user count"), std::string::npos) << broken;
  // The count is set back to 0 so the room matches its empty occupant list again.
  rmGetRoomPtr(rmFindRoomByID(5))->userCount = 0;
}
