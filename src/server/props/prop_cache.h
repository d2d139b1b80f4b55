// The prop cache: the data of every prop clients uploaded, one file per prop in the prop folder
// (gAvatarPath), and its index "propcache.idx" in the working folder, which names each prop's
// file and modification stamp in the order the props arrived. In memory each prop also has a
// usage count: how many worn lists of logged-on users and loose props in rooms use it, and the
// size of its file. Props nothing uses can be purged, which deletes their files. The files
// together may not pass gCaps.propCache MiB: past it no more prop data is asked for or stored.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "common/protocol.h"

// One entry, as the index file holds it (92 bytes, little-endian).
struct PmPropRec {
  static constexpr std::size_t kID = 0, kLastMod = 20, kFileName = 24, kSize = 92;
  PrPropID ID;
  std::uint32_t lastMod = 0;  // the client's stamp of the data held
  FixedText<65> fileName;     // "%lx.prp" in the prop folder
};

// The entries in arrival order, and at the same indexes their usage counts (which stop at
// their largest value rather than wrap to 0, so a purge never takes a prop still in use) and
// the sizes of their files.
struct PmCacheRec {
  std::vector<PmPropRec> props;
  std::vector<std::uint32_t> usage;
  std::vector<std::uint64_t> fileSize;
  std::uint64_t bytes = 0;  // the files' sizes as PmPropCost counts them, summed
};
extern PmCacheRec gPmCache;

// What a prop file of `size` bytes counts against the caps: its size in whole 4 KiB blocks,
// at least one, as the disk holds it; so many tiny props are bounded as surely as large ones.
std::uint64_t PmPropCost(std::uint64_t size);

// Reads "propcache.idx", or creates it holding no props. Entries whose file name is not one
// this cache gives ("%lx.prp") are dropped and logged, so a damaged index can never name a
// file outside the prop folder; an index that lost entries so is written again whole. 0, or
// the system error number when the index can be neither read nor created.
int PmLoadCache();
// Writes the whole index (through a temporary file and a rename): at load when needed and
// after a purge. The file never gets shorter: after a purge it keeps zeros past the last
// entry, which readers ignore. 0 or the system error number; a failure is logged.
int PmSaveCache();

// Storing a prop writes its file and its index entry at once but forces neither to disk; about
// a second later the loop makes every prop stored meanwhile durable, with one sync of the prop
// folder's filesystem, and then raises the index's count to take them in. So a burst of props
// costs a few syncs in all, and a crash leaves the old index or the new one, never an entry
// whose file is not whole (a prop stored in the last second may be asked for again).
// PmIdle does it when due (every pass calls it); PmFlushIndex does it now (an orderly end).
// PmIndexDue: the second it is due, 0 when nothing waits.
void PmIdle();
int PmFlushIndex();
std::int64_t PmIndexDue();

// Whether prop files may be stored: the prop folder is set, exists, and is not the filesystem
// root. Start-up checks it once the configuration is read (and learns the size of every
// prop's file, one stat each) and logs when it may not; until then, and while it may not, no
// data is asked for or stored.
void PmCheckPropFolder();
// Whether prop data may be asked for: the folder may hold props and the cache is below its
// cap and refused no data for it since the last purge. Reaching the cap is logged once.
bool PmStoresProps();

// Stores uploaded data: a new prop gets a new file name (the clock's seconds as "%lx.prp", or
// the first free one after them and after every name given before), a known one keeps its
// name and gets the new stamp and usage 0, and the caller recounts. Only the new entry, or
// the new stamp, is written to the index, so storing costs the same however large the cache
// is. 0 with *fileName set; -1 when no props are stored here or the data would take the cache
// past its cap; otherwise the system error number (memory, the prop file), logged, with the
// cache as it was.
int PmAddProp(const PrPropID& propID, std::uint32_t lastMod, std::string_view data,
              FixedText<65>* fileName);

// 1 when the cache holds the prop with a stamp not older than lastMod (unsigned), else 0.
int PmIsPropCached(const PrPropID& propID, std::uint32_t lastMod);
// The prop's file name; empty when the cache does not hold it.
std::string_view PmGetCacheFName(const PrPropID& propID);
// The prop's file name and stamp; when the cache does not hold it the name is emptied and the
// stamp left as it is.
void PmGetCacheInfo(const PrPropID& propID, CStr32* fileName, std::uint32_t* lastMod);
// A member prop's first id word is not zero; the others are guest props, never fetched,
// stored or counted.
int PmIsMemberAV(const PrPropID& propID);

// Usage: plus one (never past its largest value), minus one (never below 0); nothing for a
// prop the cache does not hold. Callers count through PmUse below, which keeps each use
// counted at most once.
void PmIncUsage(const PrPropID& propID);
void PmDecUsage(const PrPropID& propID);
// The prop's usage count; 0 when the cache does not hold it.
std::uint32_t PmUsageOf(const PrPropID& propID);

// One use of a prop by a worn list entry or a loose prop. It counts in the cache while the
// cache holds the prop, and is released exactly as often as it was counted, so the counts
// cannot drift whatever arrives in between.
class PmUse {
 public:
  // Counts the use if the cache holds the prop and it is not counted yet.
  void Take(const PrPropID& propID);
  // Uncounts the use if it was counted.
  void Release(const PrPropID& propID);
  // After new data reset the prop's count: the use counts again from scratch.
  void Recount(const PrPropID& propID);
  bool counted() const { return counted_; }

 private:
  bool counted_ = false;
};

// Deletes the entries of every prop nothing uses, keeping the order of the rest, saves the
// index and then deletes their files (left in place when the index could not be saved). How
// many were purged.
std::uint32_t PmPurge();

// Test seam: called when the entries written past the index's count are durable and the
// count is not raised yet, the point where a crash leaves the old index whole. Null: none.
using PmIndexHook = void (*)();
void PmSetIndexHook(PmIndexHook hook);

// Forgets every entry and every address's prop data of the hour (a site reset); files and
// index are left alone.
void PmResetCache();
// Test seam (see UsKeepUsersForTest): keeps a copy of every entry, count and use of the cache,
// and puts it back. The files and the addresses' budgets are not part of it.
void PmKeepCacheForTest();
void PmPutBackCacheForTest();
