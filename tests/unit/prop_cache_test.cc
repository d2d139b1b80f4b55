// The prop cache: its index file's layout, new and known props, stamps, usage counts and the
// rule that keeps them from drifting, purges, and indexes that are damaged or hostile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/wire.h"
#include "core/clock.h"
#include "core/settings.h"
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

class PropCache : public ::testing::Test {
 protected:
  void SetUp() override {
    SiteReset();
    ClockFreeze(0x6553F100);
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
  EXPECT_EQ(dir.read("propcache.idx"), Count(2) + IndexEntry(Prop(1), 7, "6553f100.prp") +
                                           IndexEntry(Prop(2), 8, "6553f102.prp"));

  // Known: same name, new content and stamp, usage from zero.
  PmIncUsage(Prop(1));
  EXPECT_EQ(Add(Prop(1), 9, "newer"), "6553f100.prp");
  EXPECT_EQ(dir.read("props/6553f100.prp"), "newer");
  EXPECT_EQ(PmUsageOf(Prop(1)), 0);
  EXPECT_EQ(gPmCache.props.size(), 2u);

  // Read back after a restart, in the same order.
  PmResetCache();
  Load();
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
  PmResetCache();
  Load();
  ASSERT_EQ(gPmCache.props.size(), 1u);  // the bytes past the last entry are ignored
  EXPECT_EQ(PmGetCacheFName(Prop(2)), b);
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
