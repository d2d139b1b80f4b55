// Room editing through real clients: creating a room after the sender's room, changing the
// sender's room, reading its editable information, values the configuration file could not
// hold, and deleting a room with people in it.
#include <gtest/gtest.h>

#include "site/config.h"
#include "rooms_fixture.h"

namespace {

// Unlike the relay fixture, these tests add their own rooms and call Start themselves, so each
// test decides what exists before the server reads it.
class RoomsEditTest : public RoomsFixture {
 protected:
  // Builds one encoded record that serves both Msg_CrRm and Msg_UpRm. Width 640, height 480 and
  // occupancy 20 are fixed so the tests can check they arrive unchanged in the room and in the
  // file.
  static std::string Room(std::uint16_t id, const std::string& name, const std::string& file,
                          std::int32_t flags = 0) {
    PrCl_CreateRmRec rec;
    rec.ID = id;
    rec.flags = flags;
    rec.roomName = name;
    rec.fileName = file;
    rec.width = 640;
    rec.height = 480;
    rec.maxOcc = 20;
    return PrEncode(rec);
  }

  // Follows RmStartIterator and RmNextRoom until a 0 comes back, so the result is in the server's
  // list order. The create test relies on that order to show where a new room is placed.
  static Strings Names() {
    Strings out;
    for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
      out.push_back(std::string(rmGetRoomPtr(room)->name.view()));
    return out;
  }

  // A client of group "Lord": it may create and author rooms.
  VordaClient& Author(std::uint32_t uuid, std::int16_t room) {
    // Enter places the client first and MakeStaff then raises it, so the author arrives as an
    // ordinary user.
    VordaClient& c = Enter("author" + std::to_string(uuid), uuid, room);
    MakeStaff(c);
    return c;
  }
};

}  // namespace

// The author stands in Lobby, so Attic is expected between Lobby and Garden, not at the end. Both
// desc and src are taken from the one file name in the request.
TEST_F(RoomsEditTest, CreatedRoomFollowsTheSendersRoomAndTheSenderMovesIn) {
  AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Garden");
  Start();
  VordaClient& c = Author(1, 100);
  // An empty ServerTexts here means no refusal was sent. The rest of `got` is then the creator's
  // own move into the new room.
  std::vector<ClMessage> got = Ask(c, Msg_CrRm, Room(150, "Attic", "attic.png", RmFl_NoCyborg));
  EXPECT_TRUE(ServerTexts(got).empty());
  EXPECT_EQ(Names(), (Strings{"Lobby", "Attic", "Garden"}));
  const Rm_RoomRec* attic = rmGetRoomPtr(UserOf(c)->currRoom);
  ASSERT_NE(attic, nullptr);
  EXPECT_EQ(attic->id, 150);
  EXPECT_EQ(attic->desc, "attic.png");
  EXPECT_EQ(attic->src, "attic.png");
  EXPECT_EQ(attic->width, 640);
  EXPECT_EQ(attic->maxOcc, 20);
  EXPECT_EQ(Decode<PrSv_RmInfoRec>(Only(got, Msg_RmIn)[0]).flags, 1);
  EXPECT_NE(Log().find("    Room create"), std::string::npos);
  // The configuration file is written only on success. The refusal test checks that it does not
  // exist at all.
  EXPECT_NE(dir.read("vorda.conf").find("<room id=150 name=\"Attic\" maxocc=20 nocyborg"),
            std::string::npos);
}

// Only a taken id has a refusal of its own. Every value the file could not hold, and the special
// ids, gets the same generic "Failed room creation".
TEST_F(RoomsEditTest, CreationIsRefusedForTakenIdsAndValuesTheFileCouldNotHold) {
  AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& c = Author(1, 100);
  struct Case {
    std::string request;
    const char* refusal;
  } cases[] = {
      {Room(100, "Twin", "twin.png"), "Room ID already in use"},
      {Room(150, "Say \"hi\"", "x.png"), "Failed room creation"},
      {Room(150, "Spaced", "a b.png"), "Failed room creation"},
      {Room(150, "Tag", "a>b"), "Failed room creation"},
      {Room(150, "Equals", "a=b"), "Failed room creation"},
      {Room(150, "Quote", "a\"b"), "Failed room creation"},
      {Room(150, "Line", "a\nb"), "Failed room creation"},
      {Room(0, "Landing", "x.png"), "Failed room creation"},  // 0 asks for a landing room
      {Room(0xFFFF, "Timeout", "x.png"), "Failed room creation"},
  };
  for (const Case& k : cases) {
    std::vector<ClMessage> got = Ask(c, Msg_CrRm, k.request);
    // The streamed slice of the encoded request only labels which case failed.
    EXPECT_EQ(ServerTexts(got), (Strings{k.refusal})) << k.request.substr(8, 20);
  }
  EXPECT_EQ(Names(), (Strings{"Lobby"}));
  // Nine refusals leave the room list and the disk exactly as they were.
  EXPECT_FALSE(dir.exists("vorda.conf"));
  // Cut short, the request creates nothing and says nothing.
  EXPECT_TRUE(Ask(c, Msg_CrRm, Room(150, "Short", "s.png").substr(0, 500)).empty());
  // RMNumRooms is checked directly because the truncated request sends no reply to look at.
  EXPECT_EQ(RMNumRooms, 1);
}

// Each text field keeps one byte for its terminator. A 65-byte name with no terminator is kept as
// 64 characters, and a 512-byte file name is kept as 511.
TEST_F(RoomsEditTest, UnterminatedTextsAreCutToTheirFields) {
  AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& c = Author(1, 100);
  std::string request = Room(150, "", "");
  // The whole field is overwritten, including the slot where the terminator would go, so the
  // server must cut the text at the field's end.
  request.replace(PrCl_CreateRmRec::kRoomName, 65, std::string(65, 'n'));
  request.replace(PrCl_CreateRmRec::kFileName, 512, std::string(512, 'f'));
  Ask(c, Msg_CrRm, request);
  const Rm_RoomRec* r = rmGetRoomPtr(UserOf(c)->currRoom);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name, std::string(64, 'n'));
  EXPECT_EQ(r->src, std::string(511, 'f'));
  // Width still being 640 shows that the record is read at fixed offsets, so an overlong text does
  // not shift the fields after it.
  EXPECT_EQ(r->width, 640);  // the fields after the texts are read where they are
}

// Unlike creation, an update names its fault in the refusal. The target is always the sender's
// current room, whichever id the request carries.
TEST_F(RoomsEditTest, UpdatingTheRoomTellsItsOccupantsAndRefusesWhatTheFileCouldNotHold) {
  std::uint32_t lobby = AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Garden");
  Start();
  VordaClient& c = Author(1, 100);
  VordaClient& other = Enter("other", 2, 100);
  // The author's pending messages, including the other user's arrival, are cleared so that later
  // reads start fresh.
  Take(c);
  struct Case {
    std::string request;
    const char* refusal;
  } cases[] = {
      {Room(100, "Say \"hi\"", "x.png"), "The room name may not contain a double quote"},
      {Room(100, "Hall", "a b"),
       "The room file name may not contain a blank, \">\", \"=\", a double quote or a line end"},
      {Room(101, "Hall", "x.png"), "Room ID already in use"},
      {Room(0, "Hall", "x.png"), "Invalid room ID"},
  };
  for (const Case& k : cases) EXPECT_EQ(ServerTexts(Ask(c, Msg_UpRm, k.request)), (Strings{k.refusal}));
  // Four refusals in a row leave the room's name untouched.
  EXPECT_EQ(rmGetRoomPtr(lobby)->name, "Lobby");

  // Id 120 is applied to the room the author is in, so the same handle `lobby` now has id 120 and
  // src hall.png.
  Ask(c, Msg_UpRm, Room(120, "Hall", "hall.png", RmFl_Gate | RmFl_NoCyborg));
  std::vector<ClMessage> got = After(other);
  // The other occupant gets exactly one message for the change: a fresh RmIn.
  ASSERT_EQ(Codes(got), (Strings{"RmIn"}));
  PrSv_RmInfoRec info = Decode<PrSv_RmInfoRec>(got[0]);
  EXPECT_EQ(info.roomNum, 120);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.name, "Hall");
  EXPECT_EQ(info.flags, 1);
  EXPECT_EQ(RmNameToID("Hall"), 120);
  EXPECT_EQ(rmGetRoomPtr(lobby)->src, "hall.png");
  EXPECT_NE(Log().find("    Room room info"), std::string::npos);
  EXPECT_NE(dir.read("vorda.conf").find("<room id=120 name=\"Hall\""), std::string::npos);

  // Any occupant may read the edit record, not only the author who changed it.
  got = Ask(other, Msg_REIn);
  ASSERT_EQ(Codes(got), (Strings{"REIn"}));
  // The size is checked before Decode so that a short payload fails here, not inside the decoder.
  ASSERT_GE(got[0].payload.size(), PrSv_EditInfoRec::kSize);
  PrSv_EditInfoRec edit = Decode<PrSv_EditInfoRec>(got[0]);
  EXPECT_EQ(edit.ID, 120);
  // The edit record carries the full flag set, while the RmIn above reports only 1.
  EXPECT_EQ(edit.flags, static_cast<std::int32_t>(RmFl_Gate | RmFl_NoCyborg));
  EXPECT_EQ(edit.roomName, "Hall");
  // fileName comes back empty even though the update set one, while src and desc both hold it.
  EXPECT_TRUE(edit.fileName.empty());
  EXPECT_EQ(edit.src, "hall.png");
  EXPECT_EQ(edit.desc, "hall.png");
  EXPECT_EQ(edit.height, 480);
  EXPECT_EQ(edit.maxOcc, 20);
}

// Deleting Study sends ordinary and pinned occupants to the gate room Lobby, but the user flagged
// UsFl_TimeOut to the timeout room Cell.
TEST_F(RoomsEditTest, DeletingARoomMovesItsOccupantsToALandingRoom) {
  std::uint32_t lobby = AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t study = AddRoom(101, "Study");
  std::uint32_t cell = AddRoom(200, "Cell", RmFl_Timeout);
  Start();
  VordaClient& a = Enter("a", 1, 101);
  VordaClient& pinned = Enter("pinned", 2, 101);
  VordaClient& held = Enter("held", 3, 101);
  UserOf(pinned)->flags |= UsFl_Pinned;
  UserOf(held)->flags |= UsFl_TimeOut;
  // Study and Lobby are linked both ways so the test can check that the link to the deleted room
  // is removed from Lobby.
  rmGetRoomPtr(study)->linkedRooms.push_back(lobby);
  rmGetRoomPtr(lobby)->linkedRooms.push_back(study);
  // Study is removed by calling usDeleteRoom directly, with no client message involved.
  usDeleteRoom(study);
  EXPECT_EQ(UserOf(a)->currRoom, lobby);
  EXPECT_EQ(UserOf(pinned)->currRoom, lobby);
  EXPECT_EQ(UserOf(held)->currRoom, cell);  // still held
  EXPECT_EQ(Occupants(lobby).size(), 2u);
  EXPECT_TRUE(rmGetRoomPtr(lobby)->linkedRooms.empty());
  EXPECT_EQ(RMNumRooms, 2);
  Settle();
  EXPECT_FALSE(a.closed());
  // The moved occupant is neither dropped nor told anything.
  EXPECT_TRUE(ServerTexts(Take(a)).empty());
}

// Deleting the only room leaves nowhere to land. Each occupant's currRoom drops to 0, and the
// occupant is told why and then closed.
TEST_F(RoomsEditTest, OccupantsNoRoomAdmitsAreDroppedAndNobodyStaysInAFreedRoom) {
  std::uint32_t only = AddRoom(100, "Only", RmFl_Gate);
  Start();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  usDeleteRoom(only);
  EXPECT_EQ(UserOf(a)->currRoom, 0u);
  EXPECT_EQ(UserOf(b)->currRoom, 0u);
  EXPECT_EQ(RMNumRooms, 0);
  // Both occupants must be closed, and each must get exactly the one deletion notice.
  for (VordaClient* c : {&a, &b}) {
    ASSERT_TRUE(WaitClosed(*c));
    EXPECT_EQ(ServerTexts(Take(*c)),
              (Strings{"This room was deleted and no other room will take you"}));
  }

  // A landing room that refuses them is no better.
  AddRoom(101, "Club", RmFl_Gate | RmFl_Members);
  // Rooms can still be added after the earlier deletion, so this second scene runs on the same
  // server.
  std::uint32_t study = AddRoom(102, "Study");
  VordaClient& guest = Enter("guest", 3, 102);
  // Group 0 makes the user fail the members check of Club, which is the only gate left. The user
  // therefore gets Club's refusal before the deletion notice.
  UserOf(guest)->group = 0;
  usDeleteRoom(study);
  EXPECT_EQ(UserOf(guest)->currRoom, 0u);
  ASSERT_TRUE(WaitClosed(guest));
  EXPECT_EQ(ServerTexts(Take(guest)),
            (Strings{"Members only", "This room was deleted and no other room will take you"}));
}
