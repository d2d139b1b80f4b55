// Walking and appearance through real clients: clamping order and who hears a move, pinned
// users, face, colour, image, voice, badge, and name changes with their refusals.
#include <gtest/gtest.h>

#include "core/limits.h"
#include "rooms_fixture.h"

namespace {

class ChatAppearanceTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Closet", 0, 16, 20, 20);
    Start();
  }

  static std::pair<int, int> Pos(const ClMessage& m) {
    PrSv_UserPosRec p = Decode<PrSv_UserPosRec>(m);
    return {p.horz, p.vert};
  }
};

}  // namespace

TEST_F(ChatAppearanceTest, MovesAreLimitedToTheRoomAndEchoedOnlyWhenCorrected) {
  VordaClient& mover = Enter("mover", 1, 100);
  VordaClient& other = Enter("other", 2, 100);
  // Drains the entry traffic so that the first pass of the loop sees only its own move.
  Take(mover);
  struct Case {
    std::int16_t horz, vert;
    std::pair<int, int> at;
    bool echoed;
  } cases[] = {
      {100, 100, {100, 100}, false}, {600, 5, {490, 10}, true},   {5, 600, {10, 368}, true},
      {490, 368, {490, 368}, false}, {-300, -300, {10, 10}, true}, {491, 100, {490, 100}, true},
  };
  // Each case is sent, settled and drained before the next, so one case's messages never count
  // toward another; the table shows horizontal kept within 10..490 and vertical within 10..368.
  for (const Case& k : cases) {
    mover.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{k.horz, k.vert}));
    Settle();
    std::vector<ClMessage> own = Take(mover), seen = Take(other);
    // The other occupant always hears exactly one UsMv carrying the mover's id and the stored
    // position, whether or not it was corrected.
    ASSERT_EQ(Codes(seen), (Strings{"UsMv"})) << k.horz << "," << k.vert;
    EXPECT_EQ(Decode<PrSv_UserPosRec>(seen[0]).ID, mover.self());
    EXPECT_EQ(Pos(seen[0]), k.at);
    // The mover hears its move back only when the server changed it: {600,5} becomes {490,10} and
    // is echoed, while {490,368} is already inside the limits and is not.
    EXPECT_EQ(Codes(own), k.echoed ? Strings{"UsMv"} : Strings{}) << k.horz << "," << k.vert;
    EXPECT_EQ(UserOf(mover)->horzPos, k.at.first);
  }
  // A room too small for both limits: the near edge wins.
  mover.Send(Msg_RmRq, PrEncodeU16(101));
  Settle();
  // Drops the room-change replies so that WaitFor finds the move's echo rather than older traffic.
  Take(mover);
  mover.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{15, 15}));
  std::optional<ClMessage> echo = WaitFor(mover, Msg_UsMv);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(Pos(*echo), (std::pair<int, int>{10, 10}));
}

TEST_F(ChatAppearanceTest, PinnedUserIsHeldInTheBottomRightCorner) {
  // Set before anyone enters, so that it holds for every room change the log scan below covers.
  gDebugFlag = 1;
  VordaClient& pinned = Enter("pinned", 1, 100);
  Enter("other", 2, 100);
  // The flag is set straight on the server's record, not through any client request.
  UserOf(pinned)->flags |= UsFl_Pinned;
  // A move to 100,100 is overridden, and the echo gives the bottom-right limits from the first
  // test.
  pinned.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{100, 100}));
  std::optional<ClMessage> echo = WaitFor(pinned, Msg_UsMv);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(Pos(*echo), (std::pair<int, int>{490, 368}));
  EXPECT_NE(Log().find("User is pinned trying to move"), std::string::npos);
  // Every room change was followed by a walk of the rooms that found nothing wrong.
  pinned.Close();
  Settle();
  for (const char* fault : {"failed verify", "invalid user entry", "numusers exceeds"})
    EXPECT_EQ(Log().find(fault), std::string::npos) << fault;
}

TEST_F(ChatAppearanceTest, FaceColourVoiceImageAndBadgeReachTheWholeRoom) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  // Clears what a heard when b entered, so only the replies to these requests remain.
  Take(a);
  a.Send(Msg_FNum, PrEncodeU16(7));
  // A colour of zero is stored and relayed as kUsDefaultFaceColor.
  a.Send(Msg_FRGB, PrEncodeU32(0));
  // The voice travels as a u16, so -3 wraps to 65533 and must come back as -3.
  a.Send(Msg_Voic, PrEncodeU16(static_cast<std::uint16_t>(-3)));
  a.Send(Msg_FImg, PrEncodeCString("http://faces/a.png"));
  a.Send(Msg_Badg);  // "Freeman" may not wear a badge: ignored
  Settle();
  // The sender and b get the same four messages in the same order, and the refused badge adds
  // nothing.
  for (VordaClient* c : {&a, &b}) {
    std::vector<ClMessage> got = Take(*c);
    ASSERT_EQ(Codes(got), (Strings{"FNum", "FRGB", "Voic", "FImg"}));
    EXPECT_EQ(Decode<PrSv_UserFace>(got[0]).FaceData, 7);
    EXPECT_EQ(Decode<PrSv_UserRGBFace>(got[1]).FaceData, kUsDefaultFaceColor);
    EXPECT_EQ(Decode<PrSv_UserVceRec>(got[2]).Voice, -3);
    EXPECT_EQ(Decode<PrSv_ImgFaceRec>(got[3]).URL, "http://faces/a.png");
    EXPECT_EQ(Decode<PrSv_ImgFaceRec>(got[3]).ID, a.self());
  }
  const USUserRec* u = UserOf(a);
  EXPECT_EQ(u->faceNumber, 7);
  EXPECT_EQ(u->faceColor, kUsDefaultFaceColor);
  EXPECT_EQ(u->voice, -3);
  EXPECT_EQ(u->options & UsOp_Badge, 0u);

  MakeStaff(a);
  // Once a is staff, each Badg flips the badge: the first turns it on (1) and the second turns it
  // off (0).
  for (std::uint8_t expected : {1, 0}) {
    a.Send(Msg_Badg);
    std::optional<ClMessage> badge = WaitFor(b, Msg_Badg);
    ASSERT_TRUE(badge.has_value());
    EXPECT_EQ(Decode<PrSv_UserBdgRec>(*badge).BadgeOn, expected);
  }

  // A face address is kept only to its cap.
  a.Send(Msg_FImg, std::string(100000, 'u'));
  std::optional<ClMessage> image = WaitFor(b, Msg_FImg);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(Decode<PrSv_ImgFaceRec>(*image).URL.size(), limits::kMaxFaceURL);
  EXPECT_EQ(UserOf(a)->faceImageURL.size(), limits::kMaxFaceURL);
}

TEST_F(ChatAppearanceTest, NamesNeedALetterOrDigitAndGuestsMayNotTakeAnothersName) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("bob", 2, 100);
  // The watcher sits in another room; its user list makes it receive the UlUd update checked
  // below.
  VordaClient& watcher = Enter("watcher", 3, 101);
  watcher.Send(Msg_Ulls);
  Settle();
  Take(watcher);
  // Gives a a known position, which the name broadcast must carry.
  a.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{150, 160}));
  Settle();
  Take(a);
  Take(b);
  struct Case {
    std::string name;
    const char* refusal;
  } cases[] = {
      {"!!! ???", "Invalid name"},
      {"", "Invalid name"},
      {"bob", "That name is already in use"},
      {std::string(32, '-') + "x", "Invalid name"},  // the letter is past the cut
  };
  // Every refusal leaves the stored name as "a".
  for (const Case& k : cases) {
    std::vector<ClMessage> got = Ask(a, Msg_Name, PrEncodeCString(k.name));
    EXPECT_EQ(ServerTexts(got), (Strings{k.refusal})) << k.name;
    EXPECT_EQ(UserOf(a)->name, "a");
  }
  // Refused changes are never broadcast.
  EXPECT_TRUE(Take(b).empty());

  // "Bob" is accepted although "bob" is taken.
  a.Send(Msg_Name, PrEncodeCString("Bob"));  // names are compared exactly
  Settle();
  std::vector<ClMessage> seen = Take(b);
  ASSERT_EQ(Codes(seen), (Strings{"Name"}));
  PrSv_RoomOccRec occ = Decode<PrSv_RoomOccRec>(seen[0]);
  EXPECT_EQ(occ.ID, a.self());
  EXPECT_EQ(occ.Name, "Bob");
  EXPECT_EQ(occ.HorzPos, 150);
  EXPECT_EQ(occ.VertPos, 160);
  EXPECT_EQ(occ.FaceColor, 0u);  // only id, position and name are sent
  EXPECT_EQ(Decode<PrSv_UserLstInfoRec>(*WaitFor(watcher, Msg_UlUd)).name, "Bob");
  // The log records both the old and the new name.
  EXPECT_NE(Log().find("Name \"a\" \"Bob\""), std::string::npos);

  MakeStaff(a);  // other groups may share a name
  Ask(a, Msg_Name, PrEncodeCString("bob" + std::string(40, '!')));
  // The name is cut to 32 bytes: 3 letters plus 29 marks.
  EXPECT_EQ(UserOf(a)->name, "bob" + std::string(29, '!'));

  UserOf(a)->flags |= UsFl_NameGagged;
  // A gagged user gets no reply at all, not even a refusal, and keeps its name.
  EXPECT_TRUE(Ask(a, Msg_Name, PrEncodeCString("free")).empty());
  EXPECT_EQ(UserOf(a)->name, "bob" + std::string(29, '!'));
}
