// The prop cache: the data of every prop clients uploaded, one file per prop in the prop folder
// (gAvatarPath), and its index "propcache.idx" in the working folder, which names each prop's
// file and modification stamp in the order the props arrived. In memory each prop also has a
// usage count: how many worn lists of logged-on users and loose props in rooms use it. Props
// nothing uses can be purged, which deletes their files.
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

// The entries in arrival order, and their usage counts at the same indexes.
struct PmCacheRec {
  std::vector<PmPropRec> props;
  std::vector<std::uint16_t> usage;
};
extern PmCacheRec gPmCache;

// Reads "propcache.idx", or creates it holding no props. Entries whose file name is not one
// this cache gives ("%lx.prp") are dropped and logged, so a damaged index can never name a
// file outside the prop folder. 0, or the system error number when the index can be neither
// read nor created.
int PmLoadCache();
// Writes the whole index (through a temporary file and a rename). The file never gets shorter:
// after a purge it keeps zeros past the last entry, which readers ignore. Always 0; a failure
// is logged.
int PmSaveCache();

// Whether prop files may be stored: the prop folder is set, exists, and is not the filesystem
// root. Start-up checks it once the configuration is read and logs when it may not; until
// then, and while it may not, no data is asked for or stored.
void PmCheckPropFolder();
bool PmStoresProps();

// Stores uploaded data: a new prop gets a new file name (the first free of the clock's seconds,
// then +1, +2, ..., as "%lx.prp"), a known one keeps its name and gets the new stamp; either
// way its usage starts again from 0 and the caller recounts. 0 with *fileName set; -1 when no
// props are stored here; the system error number when memory runs out. A prop file that
// cannot be written is logged and the entry kept.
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

// Usage: plus one, minus one (never below 0); nothing for a prop the cache does not hold.
// Callers count through PmUse below, which keeps each use counted at most once.
void PmIncUsage(const PrPropID& propID);
void PmDecUsage(const PrPropID& propID);
// The prop's usage count; 0 when the cache does not hold it.
std::uint16_t PmUsageOf(const PrPropID& propID);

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

// Deletes the files and entries of every prop nothing uses, keeping the order of the rest,
// and saves the index. How many were purged.
std::uint32_t PmPurge();

// Forgets every entry (a site reset); files and index are left alone.
void PmResetCache();
