// Core pieces every subsystem leans on: fixed text fields, handles, readers, atomic saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "common/fixed_text.h"
#include "common/wire.h"
#include "core/file_save.h"
#include "core/handle_table.h"
#include "support/temp_dir.h"

// FixedText<4> holds at most three characters before its terminating zero, so "abcdef" becomes
// "abc". Assigning a four-byte view with a zero at index 1 keeps only "x", and the last byte of
// the buffer stays zero.
TEST(FixedText, CutsAtCapacityAndStopsAtZero) {
  FixedText<4> t("abcdef");
  EXPECT_EQ(t.view(), "abc");
  t = std::string_view("x\0yz", 4);
  EXPECT_EQ(t.view(), "x");
  EXPECT_EQ(t.data()[3], 0);
}

// The test makes 101 inserts in all and expects none of the handles to be zero and the 100 loop
// handles to be distinct.
TEST(HandleTable, HandlesAreNonZeroDistinctAndStaleOnesMiss) {
  HandleTable<int> table;
  std::set<std::uint32_t> seen;
  std::uint32_t first = table.Insert(std::make_unique<int>(1));
  for (int i = 0; i < 100; ++i) seen.insert(table.Insert(std::make_unique<int>(i)));
  EXPECT_NE(first, 0u);
  EXPECT_EQ(seen.count(0), 0u);
  EXPECT_EQ(seen.size(), 100u);
  // Remove hands back the owned value, so the test can still read 1 from it after the handle is
  // gone.
  auto gone = table.Remove(first);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, 1);
  std::uint32_t reused = table.Insert(std::make_unique<int>(7));
  EXPECT_NE(reused, first);        // same slot, new generation
  // The removed handle, zero and all-ones each look up to null rather than reaching another entry.
  EXPECT_EQ(table.Get(first), nullptr);
  EXPECT_EQ(*table.Get(reused), 7);
  EXPECT_EQ(table.Get(0), nullptr);
  EXPECT_EQ(table.Get(0xFFFFFFFF), nullptr);
  // size counts live entries: 101 inserts, one removal and one new insert leave 101.
  EXPECT_EQ(table.size(), 101u);
}

// WireReader reads big-endian, so bytes 0x12 0x34 give 0x1234. A u32 with one byte left returns 0,
// clears ok(), and leaves remaining() at 0.
TEST(WireReader, ShortReadsAreZeroAndFlagged) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56};
  WireReader r(bytes, sizeof bytes);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  // FileReader reads the same bytes little-endian, giving 0x3412.
  FileReader le(bytes, sizeof bytes);
  EXPECT_EQ(le.u16(), 0x3412);

  // The length byte says 5 but only two bytes follow, so the reader returns "ab" and marks itself
  // failed.
  const char counted[] = {5, 'a', 'b'};
  WireReader c(counted, sizeof counted);
  EXPECT_EQ(c.pstring(), "ab");
  EXPECT_FALSE(c.ok());
}

// Each field is read back in the order it was written, and the buffer must be consumed exactly,
// with ok() still true.
TEST(WireWriter, FieldsRoundTrip) {
  WireWriter w;
  w.u32(0xA1B2C3D4);
  w.s16(-1);
  w.text("hello", 4);
  w.pstring("hi");
  w.cstring("z");
  WireReader r(w.str());
  EXPECT_EQ(r.u32(), 0xA1B2C3D4u);
  EXPECT_EQ(r.s16(), -1);
  // A four-byte text field reads back as "hel": three characters and room for the zero.
  FixedText<33> t;
  r.text(t, 4);
  EXPECT_EQ(t.view(), "hel");
  EXPECT_EQ(r.pstring(), "hi");
  EXPECT_EQ(r.cstring(), "z");
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

// A save killed half way leaves "<name>.tmp<pid>"; the next start removes those of processes
// that are gone, and one bearing its own id (an id used again), and nothing else.
TEST(SaveFileAtomic, UnfinishedSavesOfDeadProcessesAreRemoved) {
  // The child exits at once and is reaped, so its pid names a process that no longer runs. The
  // parent's pid names one that does, and getpid names this test itself.
  TempDir dir;
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = "site.conf.tmp" + std::to_string(dead);
  const std::string running = "site.conf.tmp" + std::to_string(::getppid());
  const std::string own = "site.conf.tmp" + std::to_string(::getpid());
  // A suffix that is not a number and a leftover of another base name must both survive the
  // cleanup.
  for (const std::string& name : {gone, running, own, std::string("site.conf.tmpx1"),
                                  std::string("other.conf.tmp" + std::to_string(dead))})
    dir.write(name, "half");
  RemoveUnfinishedSaves(dir.file("site.conf"));
  EXPECT_FALSE(dir.exists(gone));
  EXPECT_TRUE(dir.exists(running));
  EXPECT_FALSE(dir.exists(own));
  EXPECT_TRUE(dir.exists("site.conf.tmpx1"));
  EXPECT_TRUE(dir.exists("other.conf.tmp" + std::to_string(dead)));
}

// In a folder of files the site names itself (the prop folder), the leftovers of any of them.
TEST(SaveFileAtomic, UnfinishedSavesInAFolderAreThoseOfItsOwnFiles) {
  // The predicate decides which names count as the folder's own files. A note.txt leftover stays
  // even though its process is dead, and a .prp leftover of the running parent stays too.
  TempDir dir;
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string tmp = ".tmp" + std::to_string(dead);
  for (const std::string& name : {"1a.prp" + tmp, "2b.prp" + tmp, "note.txt" + tmp,
                                  "1a.prp" + (".tmp" + std::to_string(::getppid()))})
    dir.write(name, "half");
  RemoveUnfinishedSavesIn(dir.path(), [](std::string_view name) { return name.ends_with(".prp"); });
  EXPECT_FALSE(dir.exists("1a.prp" + tmp));
  EXPECT_FALSE(dir.exists("2b.prp" + tmp));
  EXPECT_TRUE(dir.exists("note.txt" + tmp));
  EXPECT_TRUE(dir.exists("1a.prp.tmp" + std::to_string(::getppid())));
}

// With "groups.bad" already taken, the next kept copy goes to "groups.bad.1". Both calls return 0
// and report the name they chose through the out pointer.
TEST(SaveFileAtomic, KeptCopiesTakeTheFirstFreeBadName) {
  TempDir dir;
  std::string path = dir.file("groups"), kept;
  dir.write("groups", "one");
  ASSERT_EQ(KeepAside(path, &kept), 0);
  EXPECT_EQ(kept, path + ".bad");
  dir.write("groups", "two");
  ASSERT_EQ(KeepCopy(path, "two", &kept), 0);
  EXPECT_EQ(kept, path + ".bad.1");
  EXPECT_EQ(dir.read("groups.bad"), "one");
  EXPECT_EQ(dir.read("groups.bad.1"), "two");
  EXPECT_EQ(dir.read("groups"), "two");
  EXPECT_FALSE(dir.exists("groups.bad.2"));
}

// Saving a shorter text leaves exactly "new", not the old tail. Afterwards only one entry remains
// in the folder. A path inside a missing folder returns nonzero.
TEST(SaveFileAtomic, ReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  dir.write("f", "old contents that are longer");
  ASSERT_EQ(SaveFileAtomic(dir.file("f"), "new"), 0);
  EXPECT_EQ(dir.read("f"), "new");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
  EXPECT_NE(SaveFileAtomic(dir.file("missing/f"), "x"), 0);
}
