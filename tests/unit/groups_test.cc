// The groups and passwords files: their little-endian layouts, the fixed guests' group, the
// defaults when a file is missing, and password hashing with the fixed salt.
#include <gtest/gtest.h>
#include <crypt.h>

#include <filesystem>
#include <string>

#include "common/wire.h"
#include "session/auth.h"
#include "session/group_requests.h"
#include "users/groups.h"
#include "support/temp_dir.h"

namespace {

// Reads two bytes at `at` as a little-endian number, low byte first; each char goes through
// uint8_t first so a byte above 0x7F cannot sign-extend into the high bits. Bytes 0x04,0x00 give
// 4. Both bytes must lie inside the string.
std::uint16_t le16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(std::uint8_t(s[at]) | (std::uint8_t(s[at + 1]) << 8));
}
// Joins two 16-bit halves with the lower-addressed half as the low word, so bytes
// 0x55,0x44,0x33,0x22 read as 0x22334455, which is what the saved-passwords check expects.
std::uint32_t le32(const std::string& s, std::size_t at) {
  return le16(s, at) | (std::uint32_t(le16(s, at + 2)) << 16);
}

// One 44-byte group record as the file holds it.
std::string groupRecord(const std::string& name, std::uint16_t rank, std::uint32_t perms,
                        std::uint32_t cmnds) {
  // The fields land at the offsets the default-file test reads: name from 0, a zero byte at 33,
  // rank at 34, permissions at 36, commands at 40.
  FileWriter w;
  w.text(name, 33);
  // Without this byte the rank and both 32-bit words would sit one byte early and decode as
  // different numbers.
  w.zeros(1);
  w.u16(rank);
  w.u32(perms);
  w.u32(cmnds);
  return w.take();
}

// One 80-byte passwords record; the link word holds junk as an old file may.
std::string authRecord(const std::string& name, const std::string& hash, std::uint32_t regHash,
                       std::int16_t group) {
  // Layout checked by the save test: link word 0–3, name from 4, hash from 37, two zero bytes,
  // regHash at 72, group at 76, two zero bytes to reach 80.
  FileWriter w;
  w.u32(0xDEADBEEF);
  w.text(name, 33);
  w.text(hash, 33);
  w.zeros(2);
  w.u32(regHash);
  // The group is signed 16-bit, matching the optional<int16_t> that usCheckAuth returns.
  w.s16(group);
  w.zeros(2);
  return w.take();
}

// Each test runs with its own temporary directory as the working directory, so the loaders'
// relative names "groups" and "passwds" resolve there. `cwd` is declared after `dir`, so it is
// built from an existing directory and destroyed before `dir` is.
class GroupsFiles : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedChdir cwd{dir.path()};
};

}  // namespace

// With no groups file, four default groups are built and written: a 2-byte count of 4 and four
// 44-byte records, 2 + 4 × 44 = 178 bytes.
TEST_F(GroupsFiles, MissingGroupsFileGivesAndWritesTheDefaults) {
  ASSERT_EQ(UsLoadGroups(), 0);
  ASSERT_EQ(gGroups.size(), 4u);
  EXPECT_EQ(gGroups[0].name, kUsGuestGroupName);
  EXPECT_EQ(gGroups[3].name, "Knight");
  EXPECT_EQ(gGroups[3].rank, 99);

  std::string file = dir.read("groups");
  ASSERT_EQ(file.size(), 2u + 4 * 44);
  EXPECT_EQ(le16(file, 0), 4);
  struct Want {
    const char* name;
    std::uint16_t rank;
    std::uint32_t perms, cmnds;
  } want[] = {{kUsGuestGroupName, 0, 0x00000001, 0x00000007},
              {"Freeman", 1, 0x00000103, 0x00000007},
              {"Lord", 100, 0xFFFFFFFF, 0xFFFFFFFF},
              {"Knight", 99, 0x500001B7, 0xEC200007}};
  for (int i = 0; i < 4; ++i) {
    // Record i starts at 2 + 44i, so record 3 starts at 134. The name is compared together with
    // its terminating zero, so a longer name that merely starts the same way fails.
    std::size_t at = 2 + 44 * i;
    EXPECT_EQ(file.substr(at, std::string(want[i].name).size() + 1),
              std::string(want[i].name) + '\0');
    EXPECT_EQ(le16(file, at + 34), want[i].rank) << i;
    EXPECT_EQ(le32(file, at + 36), want[i].perms) << i;
    EXPECT_EQ(le32(file, at + 40), want[i].cmnds) << i;
  }
}

// The file's first record ("Boss", rank 50) is replaced by the fixed guest group, with rank 0,
// permissions 1 and commands 7, whatever it held. Member's stored rank 0 is read as 1.
TEST_F(GroupsFiles, GuestGroupIsFixedAndRanksOfZeroBecomeOne) {
  std::string file = std::string("\x03\x00", 2) + groupRecord("Boss", 50, 0xFF, 0xFF) +
                     groupRecord("Member", 0, 0x103, 7) + groupRecord("Staff", 5, 0x20, 0);
  dir.write("groups", file);
  UsLoadGroups();
  ASSERT_EQ(gGroups.size(), 3u);
  EXPECT_EQ(gGroups[0].name, kUsGuestGroupName);
  EXPECT_EQ(gGroups[0].rank, 0);
  EXPECT_EQ(gGroups[0].permissions, 1u);
  EXPECT_EQ(gGroups[0].cmnds, 7u);
  EXPECT_EQ(gGroups[1].name, "Member");
  EXPECT_EQ(gGroups[1].rank, 1);
  EXPECT_EQ(gGroups[2].permissions, 0x20u);
  EXPECT_EQ(usGroup(7).name, kUsGuestGroupName);  // an index the table lacks reads as guest
  EXPECT_EQ(dir.read("groups"), file);             // an existing file is only read
}

// Here the result follows the whole 44-byte records present, not the count. A count of 0xFFFF with
// two records and 43 stray bytes yields 2. A lone count byte or an empty string yields only the
// guest group. Each result begins with the guest group.
TEST_F(GroupsFiles, CountIsNeverTrustedBeyondTheBytes) {
  struct Case {
    std::string bytes;
    std::size_t groups;
  } cases[] = {
      {std::string("\xff\xff", 2) + groupRecord("a", 1, 0, 0) + groupRecord("b", 2, 0, 0) +
           std::string(43, 'x'),
       2},
      {std::string("\x05", 1), 1},
      {"", 1},
      {std::string("\x02\x00", 2) + groupRecord("a", 1, 0, 0) + groupRecord("b", 2, 0, 0) +
           "trailing bytes of an older, longer file",
       2},
  };
  for (const Case& c : cases) {
    std::vector<USGroupRec> g = usDecodeGroupsFile(c.bytes);
    ASSERT_EQ(g.size(), c.groups);
    EXPECT_EQ(g[0].name, kUsGuestGroupName);
  }
}

// Nobody gains a permission from damage: a groups file that lacks groups its count promises,
// or whose names are not text, is kept aside and the defaults serve in its place.
TEST_F(GroupsFiles, DamagedGroupsFileIsKeptAsideAndTheDefaultsServe) {
  // A fixed formula, so the damaged bytes are the same on every run.
  std::string random;
  for (int i = 0; i < 300; ++i) random.push_back(static_cast<char>((i * 7919 + 13) % 251));
  // The damaged forms are: a count of 3 with only two records; a name holding a control byte; and
  // a name of 33 DEL bytes with an outsized rank.
  const std::string damaged[] = {
      random,
      std::string("\x03\x00", 2) + groupRecord("a", 1, 0, 0) + groupRecord("b", 2, 0, 0),
      std::string("\x02\x00", 2) + groupRecord("a", 1, 0, 0) +
          groupRecord("\x1b[31mb", 2, ~0u, ~0u),
      std::string("\x01\x00", 2) + groupRecord(std::string(33, '\x7f'), 55548, ~0u, ~0u),
  };
  for (const std::string& bytes : damaged) {
    dir.write("groups", bytes);
    // The directory is reused across rounds, so the old copy is removed and the check below sees
    // only this round's bytes.
    std::filesystem::remove(dir.file("groups.bad"));
    ASSERT_EQ(usLoadGroupsFile(), 0);
    ASSERT_EQ(gGroups.size(), 4u);
    EXPECT_EQ(gGroups[2].name, "Lord");
    EXPECT_EQ(gGroups[1].rank, 1);
    EXPECT_EQ(dir.read("groups.bad"), bytes);
    // The defaults are written over the damaged file, byte for byte what usEncodeGroupsFile gives
    // for the groups now loaded.
    EXPECT_EQ(dir.read("groups"), usEncodeGroupsFile());  // the defaults, saved
  }
  // A whole file, even with bytes after its groups, is taken as it is.
  std::filesystem::remove(dir.file("groups.bad"));
  // Count 2 with two whole records and a 4-byte tail is accepted, and no groups.bad is made.
  dir.write("groups", std::string("\x02\x00", 2) + groupRecord("a", 1, 0, 0) +
                          groupRecord("Staff", 9, 5, 6) + "tail");
  ASSERT_EQ(usLoadGroupsFile(), 0);
  ASSERT_EQ(gGroups.size(), 2u);
  EXPECT_EQ(gGroups[1].name, "Staff");
  EXPECT_FALSE(dir.exists("groups.bad"));
}

// The cases are: 80 + 79 bytes, which is not a whole number of records; a name holding a bell
// byte; and a 3-byte hash. The whole file is refused, not just the bad record, so "ann" fails even
// with her right password. The bytes are moved to passwds.bad and passwds is left empty.
TEST_F(GroupsFiles, DamagedPasswordsFileIsKeptAsideAndGrantsNothing) {
  const std::string good = authRecord("ann", usHashPassword("a"), 0x11, 1);
  const std::string damaged[] = {
      good + std::string(79, 'z'),  // a record cut short
      good + authRecord("\a" "bell", usHashPassword("b"), 0, 2),
      good + authRecord("cid", std::string("\x01\x02\x03"), 0, 2),
  };
  for (const std::string& bytes : damaged) {
    dir.write("passwds", bytes);
    std::filesystem::remove(dir.file("passwds.bad"));
    UsLoadGroups();
    EXPECT_TRUE(gAuthUsers.empty());
    EXPECT_EQ(usCheckAuth("ann", "a"), std::nullopt);
    EXPECT_EQ(usCheckAuth("Lord", "Keep*Tower"), std::nullopt);  // not the built-in one either
    EXPECT_EQ(dir.read("passwds.bad"), bytes);
    EXPECT_TRUE(dir.exists("passwds"));
    EXPECT_EQ(dir.read("passwds"), "");
  }
}

// With no passwords file, one default user in group 2 exists only in memory. The name and password
// compare case-sensitively, and nothing is written until a save.
TEST_F(GroupsFiles, MissingPasswordsFileGivesTheDefaultLordUnsaved) {
  UsLoadGroups();
  ASSERT_EQ(gAuthUsers.size(), 1u);
  EXPECT_EQ(gAuthUsers.front().name, "Lord");
  EXPECT_EQ(gAuthUsers.front().group, 2);
  EXPECT_EQ(usCheckAuth("Lord", "Keep*Tower"), std::optional<std::int16_t>(2));
  EXPECT_EQ(usCheckAuth("Lord", "keep*tower"), std::nullopt);
  EXPECT_EQ(usCheckAuth("lord", "Keep*Tower"), std::nullopt);
  EXPECT_FALSE(dir.exists("passwds"));
}

// The hash is crypt(3) with the salt "Wq": 13 characters, the first two being the salt. A
// one-letter change in the password changes the hash.
TEST_F(GroupsFiles, PasswordHashIsCryptWithTheFixedSalt) {
  std::string hash = usHashPassword("secret");
  ASSERT_EQ(hash.size(), 13u);
  EXPECT_EQ(hash, crypt("secret", "Wq"));
  EXPECT_EQ(hash.substr(0, 2), "Wq");
  EXPECT_NE(usHashPassword("secres"), hash);
}

// Records are put at the front as they are read, so the list ends reversed: cid first, ann last.
TEST_F(GroupsFiles, PasswordsFileIsReadReversedAndRecordsKeepTheirLayout) {
  std::string file = authRecord("ann", usHashPassword("a"), 0x11, 1) +
                     authRecord("bob", usHashPassword("b"), 0, 2) +
                     authRecord("cid", usHashPassword("c"), 0x22334455, 3);
  dir.write("passwds", file);
  UsLoadGroups();
  ASSERT_EQ(gAuthUsers.size(), 3u);
  EXPECT_EQ(gAuthUsers.front().name, "cid");
  EXPECT_EQ(gAuthUsers.front().regHash, 0x22334455u);
  EXPECT_EQ(gAuthUsers.back().name, "ann");
  EXPECT_EQ(usCheckAuth("bob", "b"), std::optional<std::int16_t>(2));

  // Saving writes list order; loading again restores the first order.
  ASSERT_EQ(usSaveAuths(), 0);
  std::string saved = dir.read("passwds");
  // Saving writes list order, cid, bob, ann, in 3 × 80 bytes. Record k's name is at 80k + 4, so
  // ann's name sits at 164.
  ASSERT_EQ(saved.size(), 240u);
  EXPECT_EQ(saved.substr(4, 4), std::string("cid\0", 4));
  EXPECT_EQ(saved.substr(37, 13), usHashPassword("c"));
  EXPECT_EQ(le32(saved, 72), 0x22334455u);
  EXPECT_EQ(le16(saved, 76), 3);
  EXPECT_EQ(saved.substr(160 + 4, 4), std::string("ann\0", 4));
  UsLoadGroups();
  EXPECT_EQ(gAuthUsers.front().name, "ann");
  EXPECT_EQ(gAuthUsers.back().name, "cid");
}

// Two records share a name. A check succeeds with whichever record's hash matches the password
// given, so each password yields its own group, and a third password yields nothing.
TEST_F(GroupsFiles, SameNameWithTwoPasswordsGrantsEachItsGroup) {
  dir.write("passwds", authRecord("sam", usHashPassword("one"), 0, 1) +
                           authRecord("sam", usHashPassword("two"), 0, 3));
  UsLoadGroups();
  EXPECT_EQ(usCheckAuth("sam", "one"), std::optional<std::int16_t>(1));
  EXPECT_EQ(usCheckAuth("sam", "two"), std::optional<std::int16_t>(3));
  EXPECT_EQ(usCheckAuth("sam", "three"), std::nullopt);
}

// Only the in-memory default exists before this. usNewAuth puts carol at the front and saves both
// records: 2 × 80 = 160 bytes, carol's name at 4, Lord's at 84.
TEST_F(GroupsFiles, NewAuthGoesFirstAndIsSaved) {
  UsLoadGroups();
  ASSERT_EQ(usNewAuth("carol", "pw", 3), 0);
  ASSERT_EQ(gAuthUsers.size(), 2u);
  EXPECT_EQ(gAuthUsers.front().name, "carol");
  std::string saved = dir.read("passwds");
  ASSERT_EQ(saved.size(), 160u);  // the default Lord is saved with it now
  EXPECT_EQ(saved.substr(4, 6), std::string("carol\0", 6));
  EXPECT_EQ(saved.substr(84, 5), std::string("Lord\0", 5));
}
