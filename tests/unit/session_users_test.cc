// User records without sockets: numbers, log identities, the lookups that replace list walks,
// the users a pass serves, and what removal releases.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/clock.h"
#include "core/log.h"
#include "session/dispatch.h"
#include "support/temp_dir.h"
#include "users/groups.h"
#include "users/user_log_info.h"
#include "users/users.h"
#include "wiring.h"

namespace {

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLogFileName = dir.file("vorda.log");
    OpenLog();
    ClockFreeze(1'000'000);
    SiteReset();
  }
  void TearDown() override {
    SiteReset();
    ClockThaw();
    CloseLog();
    gLogFileName = "vorda.log";
  }

  // A user on a connection reference that names no socket (sends go nowhere).
  USUserRec* NewUser() {
    std::uint32_t ref = 0;
    EXPECT_EQ(UsNewUser(++fakeConnection_, &ref), 0);
    return usIsUser(ref);
  }
  // An identified user, which a later connection from the same address leaves alone.
  USUserRec* NewActiveUser() {
    USUserRec* u = NewUser();
    usSetState(u, UsSt_Active);
    return u;
  }

  TempDir dir;

 private:
  std::uint32_t fakeConnection_ = 0x7000;
};

std::vector<std::uint16_t> numbers(const std::vector<USUserRec*>& users) {
  std::vector<std::uint16_t> out;
  for (const USUserRec* u : users) out.push_back(u->ID);
  return out;
}

}  // namespace

TEST_F(UsersTest, UserNumbersRunOneToThreeThousandThenWrapToZero) {
  USUserRec* first = NewUser();
  EXPECT_EQ(first->ID, 1);
  EXPECT_EQ(first->name, "Guest 1");  // provisional: group 0's name and the number
  for (int i = 2; i <= 3000; ++i) NewUser();
  EXPECT_EQ(NewUser()->ID, 0);
  EXPECT_EQ(NewUser()->ID, 1);
  EXPECT_EQ(gNumUsers, 3002);
}

TEST_F(UsersTest, LogIdentityIsScrambled) {
  USUserRec* u = NewUser();
  EXPECT_EQ(UsGetUserLogInfo(u->ref), "- - " + std::to_string(u->ID));
  std::uint32_t uuid[4] = {5, 0, 0xFFFF0001, 0x00000001};
  usSetIdentity(u, uuid, 0xDEADBEEF, 0);
  // 0x0001 with bit pairs exchanged is 0x0002, ^ 0x7B3D; 1 becomes 2, ^ 0x7B3D15C9.
  EXPECT_EQ(UsGetUserLogInfo(u->ref), "7B3F7B3D15CB DEADBEEF " + std::to_string(u->ID));
  std::uint32_t pairs[4] = {1, 0, 0x0000AAAA, 0x55555555};
  usSetIdentity(u, pairs, 0, 0);
  EXPECT_EQ(UsGetUserLogInfo(u->ref), "2E68D197BF63 - " + std::to_string(u->ID));
  EXPECT_EQ(UsGetUserLogInfo(0), "- - -");
  EXPECT_EQ(UsGetUserLogInfo(u->ref ^ 0x100000), "- - -");
}

TEST_F(UsersTest, ReferencesOfRemovedUsersNameNobody) {
  USUserRec* a = NewUser();
  std::uint32_t ref = a->ref;
  EXPECT_EQ(UsIsUser(ref), 1);
  usRmveUser(a);
  EXPECT_EQ(UsIsUser(ref), 0);
  EXPECT_EQ(UsGetOccInfo(ref).ID, 0u);
  EXPECT_TRUE(UsGetFaceURL(ref).empty());
  USUserRec* b = NewUser();  // may reuse the slot, never the reference
  EXPECT_NE(b->ref, ref);
}

TEST_F(UsersTest, DuplicateIsTheNewestOtherUserWithTheKeyOrIdentity) {
  std::uint32_t uuid[4] = {1, 2, 3, 4};
  std::uint32_t other[4] = {9, 9, 9, 9};
  USUserRec* oldest = NewUser();
  USUserRec* middle = NewUser();
  USUserRec* sameIdentity = NewUser();
  USUserRec* newest = NewUser();
  usSetIdentity(oldest, other, 0x42, 0);
  usSetIdentity(middle, other, 0x42, 0);
  usSetIdentity(sameIdentity, uuid, 0, 0);
  usSetIdentity(newest, other, 0x42, 0);
  EXPECT_EQ(usFindDuplicate(newest), middle);
  EXPECT_EQ(usFindDuplicate(oldest), newest);
  usRmveUser(middle);
  EXPECT_EQ(usFindDuplicate(newest), oldest);

  // Without a key, the whole client identity must match.
  USUserRec* keyless = NewUser();
  usSetIdentity(keyless, uuid, 0, 0);
  EXPECT_EQ(usFindDuplicate(keyless), sameIdentity);
  std::uint32_t near[4] = {1, 2, 3, 5};
  usSetIdentity(keyless, near, 0, 0);
  EXPECT_EQ(usFindDuplicate(keyless), nullptr);
}

TEST_F(UsersTest, PassServesOnlyDueUsersNewestFirst) {
  std::vector<USUserRec*> users;
  for (int i = 0; i < 1000; ++i) users.push_back(NewUser());
  for (USUserRec* u : users) usSetDeadline(u, Now() + 1000);
  usSetDeadline(users[10], Now() + 5);
  usSetDeadline(users[700], Now() + 5);
  usSetDeadline(users[300], Now() + 6);
  EXPECT_TRUE(usUsersToServe(Now() + 5).empty());  // due means past the deadline
  EXPECT_EQ(numbers(usUsersToServe(Now() + 6)), (std::vector<std::uint16_t>{701, 11}));
  EXPECT_EQ(numbers(usUsersToServe(Now() + 7)), (std::vector<std::uint16_t>{701, 301, 11}));
}

TEST_F(UsersTest, KilledUsersAreTakenOnceNewestFirst) {
  USUserRec* a = NewActiveUser();
  USUserRec* b = NewActiveUser();
  USUserRec* c = NewActiveUser();
  EXPECT_TRUE(usTakeKilled().empty());
  usMarkKill(a);
  usMarkKill(c);
  usMarkKill(a);
  EXPECT_EQ(numbers(usTakeKilled()), (std::vector<std::uint16_t>{c->ID, a->ID}));
  EXPECT_TRUE(usTakeKilled().empty());
  EXPECT_EQ(b->state, UsSt_Active);

  // An unidentified user is dropped by the next unidentified connection from its address.
  USUserRec* d = NewUser();
  NewUser();
  EXPECT_EQ(numbers(usTakeKilled()), (std::vector<std::uint16_t>{d->ID}));
}

TEST_F(UsersTest, RemovalTakesTheUserOutOfEveryMuteList) {
  USUserRec* a = NewUser();
  USUserRec* b = NewUser();
  USUserRec* c = NewUser();
  // a muted b twice and c once; c muted a.
  a->ignoringList = {b->ref, c->ref, b->ref};
  b->ignoreList = {a->ref, c->ref, a->ref};
  c->ignoreList = {a->ref};
  c->ignoringList = {a->ref};
  a->ignoreList = {c->ref};
  int before = gNumUsers;
  usRmveUser(a);
  EXPECT_EQ(gNumUsers, before - 1);
  EXPECT_EQ(b->ignoreList, (std::vector<std::uint32_t>{c->ref}));
  EXPECT_TRUE(c->ignoreList.empty());
  EXPECT_TRUE(c->ignoringList.empty());
  usVerify();
  EXPECT_EQ(dir.read("vorda.log").find("failed verify"), std::string::npos);
}

TEST_F(UsersTest, ListsStayNewestFirstAndLinkedBothWays) {
  std::vector<USUserRec*> users;
  for (int i = 0; i < 5; ++i) users.push_back(NewUser());
  usRmveUser(users[2]);
  usRmveUser(users[4]);
  std::vector<USUserRec*> walk;
  for (USUserRec* u = gUserList; u; u = u->nextUser) {
    if (u->nextUser) {
      EXPECT_EQ(u->nextUser->prevUser, u);
    }
    walk.push_back(u);
  }
  EXPECT_EQ(walk, (std::vector<USUserRec*>{users[3], users[1], users[0]}));
  EXPECT_EQ(gUserList->prevUser, nullptr);
}
