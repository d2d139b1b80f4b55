// Groups, authentication and the console requests through real clients: permission
// refusals, the lists both ways, authentication and its commands, the user-list service.
#include <gtest/gtest.h>

#include "session/auth.h"
#include "session/group_requests.h"
#include "users/groups.h"
#include "users/user_list.h"
#include "support/server_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Tests that need console permission start from Lord(), a client logged on as "boss" and
// authenticated with the "Lord" record; other clients stay in their starting group unless a test
// changes it.
class ConsoleTest : public ServerFixture {
 protected:
  // Authenticates and takes every reply, the staff page included.
  void Authenticate(VordaClient& c, const std::string& name, const std::string& password) {
    // Emptying the inbox before sending means the replies drained at the end belong to this
    // authentication alone.
    Take(c);
    c.Send(Msg_auth, PrEncodeCString(name) + PrEncodeCString(password));
    // Waits on the server's record of the user, not on a message: authName takes the name only
    // once the password matched, so a wrong password fails this expectation instead of hanging.
    EXPECT_TRUE(PumpUntil([&] { return UserOf(c)->authName == name; }));
    After(c);
  }
  VordaClient& Lord() {
    VordaClient& c = LogOn("boss", 900);
    Authenticate(c, "Lord", "Keep*Tower");
    return c;
  }
  // Everything the client receives within a few passes.
  std::vector<ClMessage> After(VordaClient& c) {
    Settle(10);
    return Take(c);
  }
};

}  // namespace

// A plain user sends each console, authoring or room request and must get exactly one Talk holding
// the matching refusal, with nothing changed on the server.
TEST_F(ConsoleTest, RequestsBeyondTheGroupsPermissionsAreRefused) {
  Start();
  // The groups file is read before any request, so the end of the test can show the refused group
  // list wrote nothing.
  std::string groupsBefore = dir.read("groups");
  VordaClient& c = LogOn("plain", 1);
  Take(c);
  struct Case {
    std::uint32_t code;
    std::string payload;
    const char* refusal;
  } cases[] = {
      {Msg_REGl, "", "You do not have console permission"},
      {Msg_GrLs, PrEncode(PrCl_GrpLstRec{1, {{CStr32("Evil"), 1, ~0u, ~0u}}}),
       "You do not have console permission"},
      {Msg_REAu, "", "You do not have console permission"},
      {Msg_AuLs, PrEncode(PrCl_AuthLstRec{1, {{CStr32("me"), CStr32("pw"), 1, 2}}}),
       "You do not have console permission"},
      {Msg_RECm, "", "You do not have console permission"},
      {Msg_REPm, "", "You do not have console permission"},
      {Msg_Rtng, PrEncode(PrCl_RatingRec{1, 1, 1, 1, 1}), "You do not have console permission"},
      {Msg_BnLs, "", "You do not have console permission"},
      {Msg_SdLs, "", "You do not have console permission"},
      {Msg_REBl, "", "You do not have console permission"},
      {Msg_REDI, "", "You do not have console permission"},
      {Msg_DrIn, "", "You do not have console permission"},
      {Msg_CrRm, "", "You do not have room creation permission"},
      {Msg_UpRm, "", "You do not have authoring permission"},
      {Msg_sUpl, "", "You do not have authoring permission"},
      {Msg_LPrp, "", "Loose props are not permitted in this room"},
  };
  // After drains the inbox between sends, so each case is judged on its own replies; any second
  // message, such as the list itself, would fail the Codes check.
  for (const Case& k : cases) {
    c.Send(k.code, k.payload);
    std::vector<ClMessage> got = After(c);
    EXPECT_EQ(Codes(got), (Strings{"Talk"})) << PrCodeText(k.code);
    EXPECT_EQ(ServerTexts(got), (Strings{k.refusal})) << PrCodeText(k.code);
  }
  // Four groups and one authentication record remain, no passwords file appears, the site stays
  // unrated and no console action is logged.
  EXPECT_EQ(gGroups.size(), 4u);
  EXPECT_EQ(gAuthUsers.size(), 1u);
  EXPECT_EQ(dir.read("groups"), groupsBefore);
  EXPECT_FALSE(dir.exists("passwds"));
  EXPECT_EQ(gRating.rated, 0);
  EXPECT_EQ(Log().find("Cnsle"), std::string::npos);
}

TEST_F(ConsoleTest, SilentChecksIgnoreTheRequest) {
  Start();
  VordaClient& c = LogOn("guest", 1);
  // Group 0 and the two gag flags are set on the server's record directly, so each request below
  // meets a check that drops it.
  UserOf(c)->group = 0;  // guests may not wear a badge
  UserOf(c)->flags |= UsFl_Gagged | UsFl_PropGagged;
  Take(c);
  // Sent with empty payloads; an empty inbox afterwards shows each request was ignored without
  // even a refusal.
  for (std::uint32_t code : {Msg_Badg, Msg_Talk, Msg_xTlk, Msg_Plst, Msg_RmMs}) c.Send(code);
  EXPECT_TRUE(After(c).empty());
}

TEST_F(ConsoleTest, MaskTitleListsComeInTableOrder) {
  Start();
  VordaClient& c = Lord();
  c.Send(Msg_RECm);
  c.Send(Msg_REPm);
  // Both lists hold 14 entries in a fixed order; the indexes and masks below pin it, e.g. entry 3
  // of the permissions is "Create rooms" with mask 0x200.
  PrSv_MskLstRec cmnds, perms;
  ASSERT_TRUE(PrDecode(WaitFor(c, Msg_CmLs)->payload, cmnds));
  ASSERT_TRUE(PrDecode(WaitFor(c, Msg_PrLs)->payload, perms));
  ASSERT_EQ(cmnds.masks.size(), 14u);
  ASSERT_EQ(perms.masks.size(), 14u);
  EXPECT_EQ(cmnds.masks[2].name, "repage");
  EXPECT_EQ(cmnds.masks[2].mask, 0x04000000u);
  EXPECT_EQ(cmnds.masks[13].name, "server stats");
  EXPECT_EQ(perms.masks[3].name, "Create rooms");
  EXPECT_EQ(perms.masks[3].mask, 0x200u);
  EXPECT_EQ(perms.masks[11].name, "User ID's");
  EXPECT_EQ(perms.masks[13].mask, 0x01000000u);
}

TEST_F(ConsoleTest, GroupListRoundTripReplacesGroupsOneOnward) {
  Start();
  VordaClient& c = Lord();
  c.Send(Msg_REGl);
  PrSv_GrpLstRec sent;
  ASSERT_TRUE(PrDecode(WaitFor(c, Msg_GrLs)->payload, sent));
  EXPECT_EQ(sent.canCreate, 1);
  ASSERT_EQ(sent.groups.size(), 3u);  // the guests' group is not sent
  EXPECT_EQ(sent.groups[0].name, "Freeman");

  // Index 0 of the edited list becomes "Member" with rank 0, and the other two groups are sent
  // back unchanged; the server stores them from group 1 onward, so group 0 stays the guests'.
  PrCl_GrpLstRec edit;
  edit.numGroups = 3;
  edit.groups = {{CStr32("Member"), 0, 0x103, 7}, sent.groups[1], sent.groups[2]};
  c.SendRecord(Msg_GrLs, edit);
  // The request is applied on a later server pass, so the test pumps until the new name shows.
  ASSERT_TRUE(PumpUntil([] { return gGroups[1].name == "Member"; }));
  EXPECT_EQ(gGroups[1].rank, 1);  // a rank of 0 is stored as 1
  EXPECT_EQ(gGroups[0].name, kUsGuestGroupName);
  // The saved file must equal what usEncodeGroupsFile gives for the new table, so memory and disk
  // agree.
  EXPECT_EQ(dir.read("groups"), usEncodeGroupsFile());
  EXPECT_NE(Log().find("Cnsle group list"), std::string::npos);
  EXPECT_EQ(UserOf(c)->group, 2);  // logged-on users keep their index
}

TEST_F(ConsoleTest, ListCountsBeyondTheBytesReadOnlyWhatArrived) {
  Start();
  VordaClient& c = Lord();
  // The authenticated users first: the shorter group table takes the sender's console away.
  std::string auth = PrEncode(PrCl_AuthRec{CStr32("solo"), CStr32("pw"), 1, 3});
  // (The cut entries stay short of whole even with the frame's zero padding after them.)
  c.Send(Msg_AuLs, PrEncodeU16(65535) + auth + auth.substr(0, 40));
  std::string group = PrEncode(PrGrpRec{CStr32("Only"), 7, 1, 1});
  // The count claims 60000 groups, but one whole group and 30 bytes of another follow; only "Only"
  // is read.
  c.Send(Msg_GrLs, PrEncodeU16(60000) + std::string(2, '\0') + group + group.substr(0, 30));
  Settle(10);
  // Two groups: the guests' group at index 0 kept, plus "Only" at index 1.
  ASSERT_EQ(gGroups.size(), 2u);
  EXPECT_EQ(gGroups[1].name, "Only");
  ASSERT_EQ(gAuthUsers.size(), 1u);
  EXPECT_EQ(gAuthUsers.front().name, "solo");
  EXPECT_EQ(usCheckAuth("solo", "pw"), std::optional<std::int16_t>(3));
  // Overstated counts neither drop the connection nor keep the whole entries from being applied.
  EXPECT_FALSE(c.closed());
}

// What the console saves must read back: a name the files' reader would take for damage is
// refused with the whole list, so a restart never loses the groups or the passwords.
TEST_F(ConsoleTest, ListsWithControlCharactersInNamesAreRefusedWhole) {
  Start();
  VordaClient& c = Lord();
  std::string groupsBefore = dir.read("groups");
  std::size_t authsBefore = gAuthUsers.size();
  struct Case {
    std::uint32_t code;
    std::string payload;
    const char* refusal;
  } cases[] = {
      {Msg_GrLs, PrEncode(PrCl_GrpLstRec{1, {{CStr32("Red\x1b[31m"), 5, 1, 1}}}),
       "A group name holds a control character; nothing changed"},
      {Msg_AuLs, PrEncode(PrCl_AuthLstRec{1, {{CStr32("bell\a"), CStr32("pw"), 1, 2}}}),
       "A name or password holds a control character; nothing changed"},
      {Msg_AuLs, PrEncode(PrCl_AuthLstRec{1, {{CStr32("ann"), CStr32("\x01hash"), 0, 2}}}),
       "A name or password holds a control character; nothing changed"},
  };
  for (const Case& k : cases) {
    // Each case starts with an empty inbox so it sees only its own refusal.
    Take(c);
    c.Send(k.code, k.payload);
    EXPECT_EQ(ServerTexts(After(c)), (Strings{k.refusal}));
  }
  // The groups file is unchanged and the number of authentication records is the same as before.
  EXPECT_EQ(dir.read("groups"), groupsBefore);
  EXPECT_EQ(gAuthUsers.size(), authsBefore);
  EXPECT_FALSE(dir.exists("passwds"));
}

TEST_F(ConsoleTest, AuthListRoundTripKeepsUnchangedHashesAndRegroupsUsers) {
  Start();
  // dana is added with group 1 before the console asks for the list, so the list holds two
  // records.
  usNewAuth("dana", "old", 1);
  VordaClient& console = Lord();
  VordaClient& dana = LogOn("dana", 2);
  Authenticate(dana, "dana", "old");

  console.Send(Msg_REAu);
  PrSv_AuthLstRec list;
  ASSERT_TRUE(PrDecode(WaitFor(console, Msg_AuLs)->payload, list));
  ASSERT_EQ(list.auths.size(), 2u);
  EXPECT_EQ(list.auths[0].name, "dana");
  // entryNum numbers the records from 0 in list order; dana, added after Lord, is first.
  EXPECT_EQ(list.auths[0].entryNum, 0);
  EXPECT_EQ(list.auths[1].entryNum, 1);
  // The list carries the stored hash, not the password itself.
  EXPECT_EQ(list.auths[0].password, usHashPassword("old"));

  PrCl_AuthLstRec back;
  back.numAuths = 3;
  // Records with 0 in the third field send back the hash they were given and still check against
  // the old password; erin's, with 1, gives a plain password that then checks.
  back.auths = {{list.auths[0].name, list.auths[0].password, 0, 3},  // regrouped to Knight
                {list.auths[1].name, list.auths[1].password, 0, list.auths[1].group},
                {CStr32("erin"), CStr32("fresh"), 1, 1}};
  console.SendRecord(Msg_AuLs, back);
  // A connected user whose record is regrouped is sent a Grup message, and the server's record of
  // the user moves to group 3.
  ASSERT_TRUE(WaitFor(dana, Msg_Grup).has_value());
  EXPECT_EQ(UserOf(dana)->group, 3);
  EXPECT_EQ(usCheckAuth("dana", "old"), std::optional<std::int16_t>(3));
  EXPECT_EQ(usCheckAuth("Lord", "Keep*Tower"), std::optional<std::int16_t>(2));
  EXPECT_EQ(usCheckAuth("erin", "fresh"), std::optional<std::int16_t>(1));
  EXPECT_EQ(gAuthUsers.front().name, "erin");  // each entry went to the head
  EXPECT_EQ(dir.read("passwds"), usEncodeAuthsFile());
  EXPECT_NE(Log().find("Cnsle auth list"), std::string::npos);
}

TEST_F(ConsoleTest, AuthenticationNeedsARankAndAMatch) {
  Start();
  VordaClient& c = LogOn("someone", 1);
  Take(c);
  std::string lord = PrEncodeCString("Lord") + PrEncodeCString("Keep*Tower");
  // A guest (group 0) is refused with "Members only" before any password is checked, and stays a
  // guest.
  UserOf(c)->group = 0;
  c.Send(Msg_auth, lord);
  EXPECT_EQ(ServerTexts(After(c)), (Strings{"Members only"}));
  EXPECT_EQ(UserOf(c)->group, 0);

  UserOf(c)->group = 1;
  c.Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("wrong"));
  // A payload with a name but no terminator or password gets the same refusal as a wrong password.
  c.Send(Msg_auth, "Lord");  // no password, no terminator
  EXPECT_EQ(ServerTexts(After(c)),
            (Strings{"Invalid name or password", "Invalid name or password"}));

  c.Send(Msg_auth, lord);
  std::vector<ClMessage> got = After(c);
  // Success sends a Talk to the user, Perm, Grup, and a second Talk announcing the change.
  EXPECT_EQ(Codes(got), (Strings{"Talk", "Perm", "Grup", "Talk"}));
  EXPECT_EQ(ServerTexts(got),
            (Strings{"You now have Lord privileges", "someone given Lord privileges"}));
  // The Perm payload starts with a mask of all ones, the Lord group's permissions.
  EXPECT_EQ(got[1].payload.substr(0, 4), PrEncodeU32(0xFFFFFFFF));
  EXPECT_NE(Log().find("Auth Lord Lord"), std::string::npos);
}

TEST_F(ConsoleTest, AuthenticationCommands) {
  Start();
  VordaClient& c = Lord();
  USUserRec* boss = UserOf(c);

  // usAuthUser reads "name password group"; with an unknown group nothing is added, so two calls
  // yield one reply.
  usAuthUser(boss, "carol secret Knight");
  usAuthUser(boss, "nobody pw NoSuchGroup");
  EXPECT_EQ(ServerTexts(After(c)), (Strings{"Authentication record added"}));
  EXPECT_EQ(usCheckAuth("carol", "secret"), std::optional<std::int16_t>(3));
  ASSERT_EQ(gAuthUsers.size(), 2u);

  VordaClient& carol = LogOn("carol", 5);
  Authenticate(carol, "carol", "secret");
  Take(c);

  // Two calls, one with an unknown group and one with an unknown name, yield a single "not found"
  // reply between them.
  usAuthChngGrp(boss, "carol NoSuchGroup");
  usAuthChngGrp(boss, "dave Lord");
  EXPECT_EQ(ServerTexts(After(c)), (Strings{"Authentication record not found"}));
  usAuthChngGrp(boss, "carol Freeman");
  EXPECT_EQ(ServerTexts(After(c)), (Strings{"Authentication record changed"}));
  // A connected user whose group changes is told with Talk, Perm and Grup, without the announcing
  // Talk seen at authentication.
  std::vector<ClMessage> told = After(carol);
  EXPECT_EQ(Codes(told), (Strings{"Talk", "Perm", "Grup"}));
  EXPECT_EQ(ServerTexts(told), (Strings{"You now have Freeman privileges"}));
  EXPECT_EQ(UserOf(carol)->group, 1);
  EXPECT_EQ(usCheckAuth("carol", "secret"), std::optional<std::int16_t>(1));

  usAuthList(boss);
  std::vector<ClMessage> lines = After(c);
  ASSERT_EQ(Codes(lines), (Strings{"LMsg", "LMsg"}));
  // Each LMsg line is NUL-terminated: an eight-digit field, the name and the group name; carol,
  // added later, comes first.
  EXPECT_EQ(lines[0].payload.substr(0, 23), std::string("00000000 carol Freeman\0", 23));
  EXPECT_EQ(lines[1].payload.substr(0, 19), std::string("00000000 Lord Lord\0", 19));
}

TEST_F(ConsoleTest, RatingReachesEveryoneAndIsSaved) {
  Start();
  VordaClient& other = LogOn("other", 2);
  VordaClient& c = Lord();
  Take(other);
  c.SendRecord(Msg_Rtng, PrCl_RatingRec{1, 4, 3, 2, 1});
  std::optional<ClMessage> r = WaitFor(other, Msg_Rtng);
  ASSERT_TRUE(r.has_value());
  // The first eight bytes must equal the four values sent after the leading 1.
  EXPECT_EQ(r->payload.substr(0, 8), PrEncode(PrSv_RatingRec{4, 3, 2, 1}));
  EXPECT_EQ(gRating.rated, 1);
  EXPECT_TRUE(dir.exists("vorda.conf"));

  // A leading 0 unrates the site whatever the other values hold, and nothing is sent to other
  // users.
  c.SendRecord(Msg_Rtng, PrCl_RatingRec{0, 9, 9, 9, 9});
  Settle(10);
  EXPECT_EQ(gRating.rated, 0);
  EXPECT_FALSE(Has(other, Msg_Rtng));  // an unrated site sends no rating
}

TEST_F(ConsoleTest, UserListWatchersHearOfEveryChange) {
  Start();
  VordaClient& watcher = LogOn("watcher", 1);
  watcher.Send(Msg_Ulls);
  PrSv_UserListRec list;
  ASSERT_TRUE(PrDecode(WaitFor(watcher, Msg_Ulls)->payload, list));
  EXPECT_TRUE(list.users.empty());  // nobody is in a room
  // Asking for the user list puts the watcher at the head of gUserupdtList, linked through
  // nextUsrupdt.
  EXPECT_EQ(gUserupdtList, UserOf(watcher));
  watcher.Send(Msg_Ulls);  // asking twice lists the user once
  ASSERT_TRUE(WaitFor(watcher, Msg_Ulls).has_value());
  // A second ask leaves nextUsrupdt null, so the watcher is not linked twice and gets each update
  // once.
  EXPECT_EQ(UserOf(watcher)->nextUsrupdt, nullptr);

  VordaClient& newcomer = LogOn("newcomer", 2);
  std::uint32_t ref = newcomer.self();
  PrSv_UserLstInfoRec entry;
  ASSERT_TRUE(PrDecode(WaitFor(watcher, Msg_UlUd)->payload, entry));
  EXPECT_EQ(entry.ID, ref);
  EXPECT_EQ(entry.name, "newcomer");
  // The first update comes before the user is placed, so roomNum is still 0.
  EXPECT_EQ(entry.roomNum, 0);
  Settle(5);
  Take(watcher);  // the room placement of the log-on reports the user once more

  newcomer.Close();
  ASSERT_TRUE(PrDecode(WaitFor(watcher, Msg_UlUd)->payload, entry));  // the removal
  EXPECT_EQ(entry.ID, ref);

  // Msg_UlSt unlinks the watcher; with the list empty, later log-ons are reported to nobody.
  watcher.Send(Msg_UlSt);
  Settle(5);
  EXPECT_EQ(gUserupdtList, nullptr);
  LogOn("unseen", 3);
  Settle(5);
  EXPECT_FALSE(Has(watcher, Msg_UlUd));
}

TEST_F(ConsoleTest, RoomListUpdatesGoOnlyToUsersWhoAskedForThem) {
  Start();
  VordaClient& asker = LogOn("asker", 1);
  VordaClient& other = LogOn("other", 2);
  asker.Send(Msg_Rmls);
  // Msg_Rmls marks the asker with rmLstUpdates 1; only users so marked get the Msg_RlUd sent by
  // UsSendRmUpdate.
  ASSERT_TRUE(PumpUntil([&] { return UserOf(asker)->rmLstUpdates == 1; }));
  Take(asker);
  Take(other);
  UsSendRmUpdate(std::string(70, 'r'));
  ASSERT_TRUE(WaitFor(asker, Msg_RlUd).has_value());
  Settle(5);
  EXPECT_FALSE(Has(other, Msg_RlUd));
  asker.Send(Msg_RlSt);
  // Msg_RlSt clears the mark, so the next update reaches nobody.
  ASSERT_TRUE(PumpUntil([&] { return UserOf(asker)->rmLstUpdates == 0; }));
  UsSendRmUpdate(std::string(70, 'r'));
  Settle(5);
  EXPECT_FALSE(Has(asker, Msg_RlUd));
}
