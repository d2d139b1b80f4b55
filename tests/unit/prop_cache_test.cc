// The prop cache: its index file's layout, new and known props, stamps, usage counts and the
// rule that keeps them from drifting, purges, and indexes that are damaged or hostile; the
// names of new props, the index written in place, sizes and caps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/wire.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/settings.h"
#include "props/prop_budget.h"
#include "props/prop_cache.h"
#include "support/temp_dir.h"
#include "wiring.h"

namespace {

PrPropID Prop(std::uint32_t first, std::uint8_t last = 0) {
  PrPropID id;
  id.setWord(0, first);
  id.bytes[19] = last;
  return id;
}

// One 92-byte index entry as the file holds it.
std::string IndexEntry(const PrPropID& id, std::uint32_t lastMod, const std::string& name) {
  FileWriter w;
  w.bytes(id.bytes, PrPropID::kSize);
  w.u32(lastMod);
  w.text(name, 65);
  w.zeros(3);
  return w.take();
}

std::string Count(std::uint32_t n) {
  FileWriter w;
  w.u32(n);
  return w.take();
}

constexpr unsigned long kClock = 0x6553F100;

std::string NameAt(unsigned long seconds) {
  char name[32];
  std::snprintf(name, sizeof name, "%lx.prp", seconds);
  return name;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The index as it stood between the two writes of an append: what a crash there leaves.
std::string gIndexAtCrash;
void KeepIndexAtCrash() {
  FILE* f = std::fopen("propcache.idx", "rb");
  ASSERT_NE(f, nullptr);
  gIndexAtCrash.clear();
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) gIndexAtCrash.append(buf, n);
  std::fclose(f);
}

class PropCache : public ::testing::Test {
 protected:
  void SetUp() override {
    SiteReset();
    ClockFreeze(kClock);
    std::filesystem::create_directory(dir.file("props"));
    gAvatarPath = "props/";
  }
  void TearDown() override {
    ClockThaw();
    SiteReset();
  }
  // Loads the index of the folder and opens the prop folder.
  void Load() {
    ASSERT_EQ(PmLoadCache(), 0);
    PmCheckPropFolder();
  }
  // An orderly end and a new start: what waits is written, then the index is read again.
  void Restart() {
    PmFlushIndex();
    PmResetCache();
    Load();
  }
  std::string Add(const PrPropID& id, std::uint32_t lastMod, const std::string& data) {
    FixedText<65> name;
    EXPECT_EQ(PmAddProp(id, lastMod, data, &name), 0);
    return std::string(name.view());
  }

  TempDir dir;
  ScopedChdir cwd{dir.path()};
};

}  // namespace

TEST_F(PropCache, FirstStartCreatesAnIndexOfNoProps) {
  Load();
  EXPECT_EQ(dir.read("propcache.idx"), Count(0));
  EXPECT_TRUE(gPmCache.props.empty());
  EXPECT_TRUE(PmStoresProps());
}

TEST_F(PropCache, NewPropsGetTheNextFreeNameAndTheIndexItsLayout) {
  Load();
  dir.write("props/6553f101.prp", "someone else's");  // taken names are passed over
  EXPECT_EQ(Add(Prop(1), 7, "first"), "6553f100.prp");
  EXPECT_EQ(Add(Prop(2), 8, "second"), "6553f102.prp");  // same second: no waiting
  EXPECT_EQ(dir.read("props/6553f100.prp"), "first");
  EXPECT_EQ(dir.read("props/6553f102.prp"), "second");
  EXPECT_EQ(std::filesystem::status(dir.file("props/6553f100.prp")).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // The entries are written at once, past the count; a second later the count takes them in.
  std::string entries = IndexEntry(Prop(1), 7, "6553f100.prp") +
                        IndexEntry(Prop(2), 8, "6553f102.prp");
  EXPECT_EQ(dir.read("propcache.idx"), Count(0) + entries);
  EXPECT_EQ(PmIndexDue(), static_cast<std::int64_t>(kClock) + 1);
  PmIdle();
  EXPECT_EQ(dir.read("propcache.idx"), Count(0) + entries);
  ClockAdvance(1);
  PmIdle();
  EXPECT_EQ(dir.read("propcache.idx"), Count(2) + entries);
  EXPECT_EQ(PmIndexDue(), 0);

  // Known: same name, new content and stamp, usage from zero.
  PmIncUsage(Prop(1));
  EXPECT_EQ(Add(Prop(1), 9, "newer"), "6553f100.prp");
  EXPECT_EQ(dir.read("props/6553f100.prp"), "newer");
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
  EXPECT_EQ(gPmCache.props.size(), 2u);

  // Read back after a restart, in the same order.
  Restart();
  ASSERT_EQ(gPmCache.props.size(), 2u);
  EXPECT_EQ(gPmCache.props[0].fileName, "6553f100.prp");
  EXPECT_EQ(gPmCache.props[0].lastMod, 9u);
  EXPECT_EQ(PmGetCacheFName(Prop(2)), "6553f102.prp");
}

TEST_F(PropCache, StampsCompareUnsignedAndGuestPropsAreNotMembers) {
  Load();
  Add(Prop(1), 0x80000000u, "x");
  EXPECT_EQ(PmIsPropCached(Prop(1), 0x80000000u), 1);
  EXPECT_EQ(PmIsPropCached(Prop(1), 5), 1);
  EXPECT_EQ(PmIsPropCached(Prop(1), 0x80000001u), 0);
  EXPECT_EQ(PmIsPropCached(Prop(3), 0), 0);
  EXPECT_EQ(PmIsMemberAV(Prop(1)), 1);
  EXPECT_EQ(PmIsMemberAV(Prop(0, 0xFF)), 0);  // only the first word decides

  CStr32 name("stale");
  std::uint32_t stamp = 42;
  PmGetCacheInfo(Prop(3), &name, &stamp);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(stamp, 42u);  // left as it was for a prop the cache lacks
}

// Each use counts at most once and is released exactly as often, whatever arrives between.
TEST_F(PropCache, UsesNeverDrift) {
  Load();
  PmUse early, late;
  early.Take(Prop(1));  // not cached yet: not counted
  EXPECT_FALSE(early.counted());
  Add(Prop(1), 1, "x");
  late.Take(Prop(1));
  late.Take(Prop(1));
  EXPECT_EQ(PmUsageOf(Prop(1)), 1);
  early.Release(Prop(1));  // never counted: the other use stays
  EXPECT_EQ(PmUsageOf(Prop(1)), 1);
  Add(Prop(1), 2, "y");  // new data: counts start again, the caller recounts
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
  early.Recount(Prop(1));
  late.Recount(Prop(1));
  EXPECT_EQ(PmUsageOf(Prop(1)), 2);
  late.Release(Prop(1));
  late.Release(Prop(1));
  early.Release(Prop(1));
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
  PmDecUsage(Prop(1));  // never below zero
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
}

TEST_F(PropCache, PurgeDeletesOnlyUnusedPropsKeepsOrderAndNeverShortensTheIndex) {
  Load();
  std::string a = Add(Prop(1), 1, "a"), b = Add(Prop(2), 1, "b"), c = Add(Prop(3), 1, "c");
  PmUse use;
  use.Take(Prop(2));
  std::size_t before = dir.read("propcache.idx").size();
  EXPECT_EQ(PmPurge(), 2u);
  EXPECT_FALSE(dir.exists("props/" + a));
  EXPECT_TRUE(dir.exists("props/" + b));
  EXPECT_FALSE(dir.exists("props/" + c));
  ASSERT_EQ(gPmCache.props.size(), 1u);
  EXPECT_EQ(PmUsageOf(Prop(2)), 1);
  std::string index = dir.read("propcache.idx");
  EXPECT_EQ(index.size(), before);
  EXPECT_EQ(index.substr(0, 4 + 92), Count(1) + IndexEntry(Prop(2), 1, b));
  EXPECT_EQ(PmPurge(), 0u);  // everything in use: nothing goes
  std::string d = Add(Prop(4), 1, "d");  // appended after the kept entry, over the old bytes
  EXPECT_EQ(dir.read("propcache.idx").size(), before);
  Restart();
  ASSERT_EQ(gPmCache.props.size(), 2u);  // the bytes past the last entry are ignored
  EXPECT_EQ(PmGetCacheFName(Prop(2)), b);
  EXPECT_EQ(gPmCache.props[1].fileName, d);
}

// An index can never make the server delete or write a file outside the prop folder.
TEST_F(PropCache, HostileIndexEntriesAreDroppedAndCountsNeverTrusted) {
  dir.write("propcache.idx", Count(5) + IndexEntry(Prop(1), 1, "../../victim") +
                                 IndexEntry(Prop(2), 1, "6553f100.prp") +
                                 IndexEntry(Prop(3), 1, "/etc/passwd") +
                                 IndexEntry(Prop(4), 1, "ABC.prp"));
  Load();
  ASSERT_EQ(gPmCache.props.size(), 1u);
  EXPECT_EQ(PmGetCacheFName(Prop(2)), "6553f100.prp");
  dir.write("victim", "keep me");
  // The index was written again as read, so a new entry lands after the one kept.
  std::string added = Add(Prop(5), 1, "e");
  Restart();
  ASSERT_EQ(gPmCache.props.size(), 2u);
  EXPECT_EQ(gPmCache.props[1].fileName, added);
  PmUse use;
  use.Take(Prop(5));
  EXPECT_EQ(PmPurge(), 1u);
  EXPECT_EQ(dir.read("victim"), "keep me");
}

TEST_F(PropCache, AFolderThatMayNotHoldPropsStoresNothing) {
  // Nor a folder that is the working folder or holds it: the site's own files are there.
  for (const char* folder : {"", "/", "missing/", "//", "./", "props/../"}) {
    gAvatarPath = folder;
    Load();
    EXPECT_FALSE(PmStoresProps()) << folder;
    FixedText<65> name;
    EXPECT_EQ(PmAddProp(Prop(1), 1, "data", &name), -1) << folder;
    EXPECT_TRUE(gPmCache.props.empty());
  }
}

// A new name goes on from the last one given: names passed once, taken by the index or by
// files of others, are never looked at again, and no file in the folder is ever overwritten.
TEST_F(PropCache, NewNamesGoOnFromTheLastOneAndNeverMeetATakenName) {
  constexpr unsigned long kTaken = 2000;
  std::string index = Count(kTaken);
  for (unsigned long i = 0; i < kTaken; ++i)
    index += IndexEntry(Prop(static_cast<std::uint32_t>(1000 + i)), 1, NameAt(kClock + i));
  dir.write("propcache.idx", index);  // their files are gone: the names stay taken
  for (unsigned long i = kTaken; i < 2 * kTaken; ++i)
    dir.write("props/" + NameAt(kClock + i), "someone else's");
  Load();
  EXPECT_EQ(Add(Prop(1), 1, "a"), NameAt(kClock + 2 * kTaken));
  EXPECT_EQ(dir.read("props/" + NameAt(kClock + kTaken)), "someone else's");
  for (unsigned long i = kTaken; i < 2 * kTaken; ++i)
    std::filesystem::remove(dir.file("props/" + NameAt(kClock + i)));
  EXPECT_EQ(Add(Prop(2), 1, "b"), NameAt(kClock + 2 * kTaken + 1));
  ClockAdvance(10000);  // the clock overtook the names given: it names the next one again
  EXPECT_EQ(Add(Prop(3), 1, "c"), NameAt(kClock + 10000));
  EXPECT_EQ(Add(Prop(4), 1, "d"), NameAt(kClock + 10001));
}

TEST_F(PropCache, StoringWritesTheIndexInPlaceAndACrashBeforeItsCountLeavesTheOldOne) {
  Load();
  std::string a = Add(Prop(1), 1, "a"), b = Add(Prop(2), 1, "b");
  PmFlushIndex();
  ino_t inode = InodeOf(dir.file("propcache.idx"));
  std::string c = Add(Prop(3), 1, "c");
  Add(Prop(2), 7, "newer b");  // a known prop's new stamp is written in place
  PmSetIndexHook(KeepIndexAtCrash);
  ClockAdvance(1);
  PmIdle();
  PmSetIndexHook(nullptr);
  std::string entries = IndexEntry(Prop(1), 1, a) + IndexEntry(Prop(2), 7, b) +
                        IndexEntry(Prop(3), 1, c);
  // The entry and the stamp went in first, past and under the old count; then the count was
  // raised, in the same file.
  EXPECT_EQ(gIndexAtCrash, Count(2) + entries);
  EXPECT_EQ(dir.read("propcache.idx"), Count(3) + entries);
  EXPECT_EQ(InodeOf(dir.file("propcache.idx")), inode);

  // A crash before the count was raised: the old index, whole; the new prop's file is left
  // alone and the prop gets a new name when it comes again.
  dir.write("propcache.idx", gIndexAtCrash);
  PmResetCache();
  Load();
  ASSERT_EQ(gPmCache.props.size(), 2u);
  EXPECT_TRUE(PmGetCacheFName(Prop(3)).empty());
  std::string d = Add(Prop(4), 1, "d");
  EXPECT_NE(d, c);
  EXPECT_EQ(dir.read("props/" + c), "c");
  Restart();
  ASSERT_EQ(gPmCache.props.size(), 3u);
  EXPECT_EQ(gPmCache.props[2].fileName, d);

  // A purge writes the index whole, through a new file, with whatever waited.
  std::string e = Add(Prop(5), 1, "e");
  PmUse use;
  use.Take(Prop(5));
  EXPECT_EQ(PmPurge(), 3u);
  EXPECT_NE(InodeOf(dir.file("propcache.idx")), inode);
  EXPECT_EQ(PmIndexDue(), 0);
  Restart();
  EXPECT_EQ(PmGetCacheFName(Prop(5)), e);
}

TEST_F(PropCache, SizesAreLearntAtLoadAndFollowEveryChange) {
  dir.write("props/6553f000.prp", std::string(5000, 'x'));
  dir.write("props/6553f001.prp", "y");
  dir.write("propcache.idx", Count(3) + IndexEntry(Prop(1), 1, "6553f000.prp") +
                                 IndexEntry(Prop(2), 1, "6553f001.prp") +
                                 IndexEntry(Prop(3), 1, "6553f002.prp"));  // no file
  Load();
  EXPECT_EQ(gPmCache.fileSize, (std::vector<std::uint64_t>{5000, 1, 0}));
  // Whole 4 KiB blocks, at least one each.
  EXPECT_EQ(gPmCache.bytes, 8192u + 4096u + 4096u);
  Add(Prop(2), 2, std::string(10000, 'z'));
  EXPECT_EQ(gPmCache.bytes, 8192u + 12288u + 4096u);
  Add(Prop(4), 1, "");
  EXPECT_EQ(gPmCache.bytes, 8192u + 12288u + 4096u + 4096u);
  PmUse use;
  use.Take(Prop(2));
  EXPECT_EQ(PmPurge(), 3u);
  EXPECT_EQ(gPmCache.fileSize, (std::vector<std::uint64_t>{10000}));
  EXPECT_EQ(gPmCache.bytes, 12288u);
}

TEST_F(PropCache, TheCacheStopsAtItsCap) {
  gCaps.propCache = 1;  // MiB
  Load();
  const std::string quarter(256 * 1024, 'q');
  for (std::uint32_t i = 1; i <= 4; ++i) Add(Prop(i), 1, quarter);
  EXPECT_FALSE(PmStoresProps());  // full: nothing more is asked for
  FixedText<65> name;
  EXPECT_EQ(PmAddProp(Prop(5), 1, "x", &name), -1);
  EXPECT_EQ(PmAddProp(Prop(1), 2, quarter + "x", &name), -1);  // nor may a prop grow
  EXPECT_EQ(gPmCache.props.size(), 4u);
  EXPECT_EQ(PmGetCacheFName(Prop(5)), "");
  EXPECT_EQ(dir.read("props/" + std::string(PmGetCacheFName(Prop(1)))), quarter);
  EXPECT_EQ(PmAddProp(Prop(1), 2, "smaller", &name), 0);  // one that shrinks fits
  EXPECT_EQ(PmAddProp(Prop(5), 1, quarter, &name), -1);  // but no more than the room it made
  EXPECT_EQ(PmAddProp(Prop(5), 1, "x", &name), 0);
  EXPECT_FALSE(PmStoresProps());  // still nothing asked for until a purge

  PmUse use;
  use.Take(Prop(2));
  PmPurge();
  EXPECT_EQ(gPmCache.bytes, quarter.size());
  EXPECT_TRUE(PmStoresProps());
  // Data refused for the cap stops the asking, though some room is left.
  EXPECT_EQ(PmAddProp(Prop(6), 1, std::string(800 * 1024, 'q'), &name), -1);
  EXPECT_FALSE(PmStoresProps());
}

// 65,536 uses made a 16-bit count read 0, and a purge took a prop in use.
TEST_F(PropCache, UsageCountsDoNotWrap) {
  Load();
  std::string kept = Add(Prop(1), 1, "kept");
  Add(Prop(2), 1, "unused");
  std::vector<PmUse> uses(65536);
  for (PmUse& u : uses) u.Take(Prop(1));
  EXPECT_EQ(PmUsageOf(Prop(1)), 65536u);
  EXPECT_EQ(PmPurge(), 1u);
  EXPECT_EQ(dir.read("props/" + kept), "kept");
  for (PmUse& u : uses) u.Release(Prop(1));
  EXPECT_EQ(PmPurge(), 1u);
  EXPECT_FALSE(dir.exists("props/" + kept));
}

// What one address may store in an hour, kept by address and forgotten when its hour ends or,
// the table being full, when its hour is the oldest.
TEST_F(PropCache, AddressesSpendTheirHourlyBudget) {
  gCaps.propData = 8;  // KiB
  EXPECT_TRUE(PmAddressMayStore("10.0.0.1", 0, 0));
  PmAddressStored("10.0.0.1", 4096);
  EXPECT_TRUE(PmAddressMayStore("10.0.0.1", 4096, 0));
  EXPECT_FALSE(PmAddressMayStore("10.0.0.1", 8192, 0));  // past it: the hour is over for it
  EXPECT_FALSE(PmAddressMayStore("10.0.0.1", 0, 0));
  EXPECT_FALSE(PmAddressMayStore("10.0.0.1", 4096, 0));
  EXPECT_TRUE(PmAddressMayStore("10.0.0.2", 8192, 0));
  PmAddressStored("10.0.0.2", 8192);
  EXPECT_FALSE(PmAddressMayStore("10.0.0.2", 0, 0));  // spent to the byte
  ClockAdvance(3599);
  EXPECT_FALSE(PmAddressMayStore("10.0.0.1", 0, 0));
  ClockAdvance(1);
  EXPECT_TRUE(PmAddressMayStore("10.0.0.1", 8192, 0));
  EXPECT_TRUE(PmAddressMayStore("10.0.0.2", 8192, 0));

  PmAddressStored("10.0.0.1", 8192);
  ClockAdvance(1);
  for (std::size_t i = 1; i < limits::kMaxPropDataAddresses; ++i)
    PmAddressStored("10.1.0." + std::to_string(i), 8192);
  EXPECT_FALSE(PmAddressMayStore("10.0.0.1", 0, 0));
  PmAddressStored("10.2.0.0", 8192);  // one more: the oldest hour makes room
  EXPECT_TRUE(PmAddressMayStore("10.0.0.1", 0, 0));
  EXPECT_FALSE(PmAddressMayStore("10.1.0.1", 0, 0));
}

// An IPv6 host may take any address of its /64: the hour's budget is the /64's.
TEST_F(PropCache, AnIPv6HostSpendsOneBudgetAcrossItsSlash64) {
  gCaps.propData = 8;  // KiB
  PmAddressStored("2001:db8:1:2::1", 4096);
  PmAddressStored("2001:db8:1:2:ffff::9", 4096);
  EXPECT_FALSE(PmAddressMayStore("2001:db8:1:2:abcd:1:2:3", 0, 0));
  EXPECT_TRUE(PmAddressMayStore("2001:db8:1:3::1", 8192, 0));  // the next /64
  EXPECT_TRUE(PmAddressMayStore("10.0.0.1", 8192, 0));
}
