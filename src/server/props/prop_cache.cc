#include "props/prop_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <unordered_set>

#include "common/record_io.h"
#include "core/check.h"
#include "core/clock.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "props/prop_budget.h"

PmCacheRec gPmCache;

// The index file: the count, then the entries, little-endian.
struct PmIndexRec {
  std::vector<PmPropRec> props;
};

template <class Io>
void PrFields(Io& io, IoRec<Io, PmPropRec>& rec) {
  io.raw(rec.ID.bytes);
  io.u32(rec.lastMod);
  io.text(rec.fileName);
  io.ends(PmPropRec::kSize);
}

template <class Io>
void PrFields(Io& io, IoRec<Io, PmIndexRec>& rec) {
  std::uint32_t n = 0;
  io.count(n, rec.props);
  io.list(n, rec.props);
}

namespace {

constexpr const char* kIndexFile = "propcache.idx";
constexpr unsigned kIndexMode = 0660;
constexpr unsigned kPropFileMode = 0644;
constexpr std::uint64_t kBlock = 4096;

// Ids come from clients, so they are kept in order rather than hashed: no choice of ids can
// make a look-up slow.
struct IdLess {
  bool operator()(const PrPropID& a, const PrPropID& b) const {
    return std::memcmp(a.bytes, b.bytes, PrPropID::kSize) < 0;
  }
};

// Each id's first entry, so a look-up never walks the entries.
std::map<PrPropID, std::size_t, IdLess> gById;
bool gStoring = false;
std::size_t gIndexSize = 0;  // the longest the index file has been: it is never shortened
// Whether the index file holds exactly the entries in memory, each at its place: only then is
// an entry or a stamp written in place; otherwise the next change writes the whole index.
bool gIndexInStep = false;
// The names the index gives (their seconds), and where the search for a new name goes on:
// every name before it was taken or given, so no name is tried twice.
std::unordered_set<unsigned long> gTakenNames;
unsigned long gNextName = 0;
// The cap refused data: nothing more is asked for or stored until a purge makes room.
bool gCacheFull = false;
PmIndexHook gIndexHook = nullptr;

long find(const PrPropID& id) {
  auto it = gById.find(id);
  return it == gById.end() ? -1 : static_cast<long>(it->second);
}

std::string nameOf(unsigned long seconds) {
  char name[32];
  std::snprintf(name, sizeof name, "%lx.prp", seconds);
  return name;
}

// What this cache names its files: lower-case hexadecimal digits and ".prp".
bool isPropFileName(std::string_view name) {
  constexpr std::string_view kExt = ".prp";
  if (name.size() <= kExt.size() || name.size() > kExt.size() + 16) return false;
  if (name.substr(name.size() - kExt.size()) != kExt) return false;
  std::string_view digits = name.substr(0, name.size() - kExt.size());
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Remembers a name the index gives. Only names written as a new one would be ("%lx", no
// leading zeros) can meet a new one.
void takeName(std::string_view name) {
  unsigned long seconds = std::strtoul(std::string(name).c_str(), nullptr, 16);
  if (nameOf(seconds) == name) gTakenNames.insert(seconds);
}

void rebuildIds() {
  gById.clear();
  gTakenNames.clear();
  for (std::size_t i = 0; i < gPmCache.props.size(); ++i) {
    gById.emplace(gPmCache.props[i].ID, i);  // keeps the first of duplicates
    takeName(gPmCache.props[i].fileName.view());
  }
}

void sumSizes() {
  gPmCache.bytes = 0;
  for (std::uint64_t size : gPmCache.fileSize) gPmCache.bytes += PmPropCost(size);
}

std::string propPath(std::string_view fileName) {
  return std::string(gAvatarPath.view()) + std::string(fileName);
}

// The clock's seconds as a name, or the first name after them and after every name given
// before that neither the index nor a file in the prop folder has. Names the index gives cost
// a look-up in memory, each passed once; files are looked for at most kMaxPropNameTries times
// in one call, which gives an empty name when they run out (the next call goes on from there).
std::string newFileName() {
  unsigned long t = std::max(static_cast<unsigned long>(Now()), gNextName);
  for (int tries = 0; tries < limits::kMaxPropNameTries; ++t) {
    if (gTakenNames.count(t)) continue;
    std::string name = nameOf(t);
    struct stat st;
    ++tries;
    if (::lstat(propPath(name).c_str(), &st) == 0) continue;
    gNextName = t + 1;
    return name;
  }
  gNextName = t;
  return {};
}

std::uint64_t capBytes() { return std::uint64_t{gCaps.propCache} << 20; }

// Whether a cache of `total` bytes would pass the cap. The first refusal marks the cache full
// and is logged.
bool passesCap(std::uint64_t total) {
  if (total <= capBytes()) return false;
  if (!gCacheFull)
    LogString(0, "Props", "The prop cache reached %u MiB: no more prop data is asked for or "
              "stored", gCaps.propCache);
  gCacheFull = true;
  return true;
}

std::string entryBytes(const PmPropRec& p) {
  FileWriter w;
  PrPut(w, p);
  return w.take();
}

// Index writes wait a moment, so that a burst of new props costs the disk one sync, not a
// few per prop: the prop files and the entries are written at once without forcing them to
// disk, and the count that makes the entries part of the index is raised later (PmIdle).
constexpr std::int64_t kIndexDelay = 1;
std::int64_t gIndexDue = 0;       // when the waiting entries are made durable; 0: none wait
std::uint32_t gCountOnDisk = 0;   // the count the file holds

void indexWaits() {
  if (gIndexDue == 0) gIndexDue = Now() + kIndexDelay;
}

// A new last entry, written past the count the file holds: readers ignore it until the count
// is raised, so a crash before that leaves the old index whole.
void appendEntry(std::size_t i) {
  if (gIndexInStep) {
    std::uint64_t at = 4 + PmPropRec::kSize * i;
    int err = WriteFileAt(kIndexFile, at, entryBytes(gPmCache.props[i]), false);
    if (err == 0) {
      gIndexSize = std::max<std::size_t>(gIndexSize, at + PmPropRec::kSize);
      indexWaits();
      return;
    }
    LogError(err, "writing prop data");
  }
  PmSaveCache();  // the whole index, as the file may not hold what memory does
}

// A known prop's new stamp, in place: 4 aligned bytes, old or new after a crash.
void writeStamp(std::size_t i) {
  if (gIndexInStep) {
    FileWriter stamp;
    stamp.u32(gPmCache.props[i].lastMod);
    int err = WriteFileAt(kIndexFile, 4 + PmPropRec::kSize * i + PmPropRec::kLastMod,
                          stamp.str(), false);
    if (err == 0) {
      indexWaits();
      return;
    }
    LogError(err, "writing prop data");
  }
  PmSaveCache();
}

// Makes the prop files written since the last time durable, in one call for their folder's
// filesystem, before an index that names them is.
void syncPropFiles() {
  if (int err = SyncFileSystemOf(std::string(gAvatarPath.view())))
    LogError(err, "writing prop to cache");
}

template <class T>
void roomForOneMore(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(64, 2 * v.size()));
}

int addNew(const PrPropID& propID, std::uint32_t lastMod, std::string_view data,
           FixedText<65>* fileName) {
  std::size_t n = gPmCache.props.size();
  try {  // so that nothing below fails once the file is written
    roomForOneMore(gPmCache.props);
    roomForOneMore(gPmCache.usage);
    roomForOneMore(gPmCache.fileSize);
  } catch (const std::bad_alloc&) {
    if (gDebugFlag) LogString(0, "debug", "Failed to resize prop index");
    return ENOMEM;
  }
  std::string name = newFileName();
  if (name.empty()) {
    LogError(EEXIST, "no free prop file name after %d tries", limits::kMaxPropNameTries);
    return EEXIST;
  }
  if (int err = SaveFileAtomic(propPath(name), data, kPropFileMode, false)) {
    LogError(err, "writing prop to cache");
    return err;
  }
  gPmCache.props.push_back(PmPropRec{propID, lastMod, FixedText<65>(name)});
  gPmCache.usage.push_back(0);
  gPmCache.fileSize.push_back(data.size());
  gPmCache.bytes += PmPropCost(data.size());
  gById.emplace(propID, n);
  takeName(name);
  appendEntry(n);
  *fileName = name;
  return 0;
}

int replace(std::size_t i, std::uint32_t lastMod, std::string_view data,
            FixedText<65>* fileName) {
  PmPropRec& p = gPmCache.props[i];
  if (int err = SaveFileAtomic(propPath(p.fileName.view()), data, kPropFileMode, false)) {
    LogError(err, "writing prop to cache");
    return err;
  }
  p.lastMod = lastMod;
  gPmCache.usage[i] = 0;
  gPmCache.bytes = gPmCache.bytes - PmPropCost(gPmCache.fileSize[i]) + PmPropCost(data.size());
  gPmCache.fileSize[i] = data.size();
  writeStamp(i);
  *fileName = p.fileName;
  return 0;
}

}  // namespace

int PmLoadCache() {
  RemoveUnfinishedSaves(kIndexFile);
  PmResetCache();
  std::string bytes;
  int err = ReadWholeFile(kIndexFile, bytes);
  if (err == ENOENT || (err == 0 && bytes.empty())) {  // a first start: an index of no props
    if (gCheckOnly) {
      int why = CheckSavable(kIndexFile);
      if (why)
        MaCheckProblem(kIndexFile, {}, "cannot be created (%s): a start stops here",
                       std::strerror(why));
      else
        MaCheckNote(kIndexFile, {}, "%s: a start writes it holding no props",
                    err ? "no such file" : "empty");
      return why;
    }
    gIndexSize = 0;
    PmSaveCache();
    struct stat st;
    if (::stat(kIndexFile, &st) != 0) {
      err = errno;
      LogString(0, "Error", "Error opening prop cache index fd %d", err);
      return err;
    }
    return 0;
  }
  if (err != 0) {
    LogString(0, "Error", "Error opening prop cache index fd %d", err);
    MaCheckProblem(kIndexFile, {}, "cannot be read (%s): a start stops here",
                   std::strerror(err));
    return err;
  }
  gIndexSize = bytes.size();
  FileReader r(bytes);
  PmIndexRec index;
  bool whole = true;
  try {
    whole = PrGet(r, index);
    if (!whole) {
      LogError(0, "Prop cache index %s is shorter than its count", kIndexFile);
      FileReader count(bytes);
      MaCheckProblem(kIndexFile, MaAtOffset(4 + PmPropRec::kSize * index.props.size()),
                     "the count says %u entries, the file holds %zu: a start writes the index "
                     "again with those", count.u32(), index.props.size());
    }
    for (std::size_t i = 0; i < index.props.size(); ++i) {
      const PmPropRec& p = index.props[i];
      if (isPropFileName(p.fileName.view())) {
        gPmCache.props.push_back(p);
      } else {
        LogError(0, "Prop cache entry with the file name \"%.64s\" dropped", p.fileName.c_str());
        MaCheckProblem(kIndexFile, MaAtOffset(4 + PmPropRec::kSize * i + PmPropRec::kFileName),
                       "an entry names the file \"%.64s\", which is no prop file of this "
                       "cache: a start drops it and writes the index again", p.fileName.c_str());
        whole = false;
      }
    }
    gPmCache.usage.assign(gPmCache.props.size(), 0);
    gPmCache.fileSize.assign(gPmCache.props.size(), 0);  // learnt once the folder is known
  } catch (const std::bad_alloc&) {
    PmResetCache();
    return ENOMEM;
  }
  rebuildIds();
  sumSizes();
  // Entries are written in place from now on, at their index in memory: an index that lost
  // some is first written again as memory holds it.
  gIndexInStep = whole;
  gCountOnDisk = static_cast<std::uint32_t>(gPmCache.props.size());
  if (!whole) PmSaveCache();
  if (gDebugFlag)
    LogString(0, "debug", "Loaded %d props from index", static_cast<int>(gPmCache.props.size()));
  return 0;
}

int PmSaveCache() {
  if (gIndexDue != 0) syncPropFiles();
  gIndexDue = 0;
  FileWriter w;
  PrPut(w, PmIndexRec{gPmCache.props});
  if (w.size() < gIndexSize) w.zeros(gIndexSize - w.size());
  gIndexSize = w.size();
  int err = SaveFileAtomic(kIndexFile, w.str(), kIndexMode);
  if (err != 0) LogError(err, "writing prop data");
  gIndexInStep = err == 0;
  gCountOnDisk = err == 0 ? static_cast<std::uint32_t>(gPmCache.props.size()) : 0;
  return err;
}

// The prop files first, then the entries past the count, then the count: each durable before
// the next, so a crash anywhere leaves an index whose every counted entry names a whole file.
int PmFlushIndex() {
  if (gIndexDue == 0) return 0;
  gIndexDue = 0;
  syncPropFiles();
  int err = SyncFile(kIndexFile);
  if (err == 0) {
    if (gIndexHook) gIndexHook();
    auto count = static_cast<std::uint32_t>(gPmCache.props.size());
    if (count != gCountOnDisk) {
      FileWriter w;
      w.u32(count);
      err = WriteFileAt(kIndexFile, 0, w.str());
      if (err != 0) LogError(err, "writing prop file header");
    }
    if (err == 0) gCountOnDisk = count;
  } else {
    LogError(err, "writing prop data");
  }
  if (err != 0) PmSaveCache();  // the whole index, through a new file
  return 0;
}

std::int64_t PmIndexDue() { return gIndexDue; }

void PmIdle() {
  if (gIndexDue != 0 && Now() >= gIndexDue) PmFlushIndex();
}

void PmCheckPropFolder() {
  std::string folder(gAvatarPath.view());
  const char* why = FolderRefusal(folder);
  gStoring = why == nullptr;
  if (!gStoring)
    LogString(0, "main", "The prop folder \"%s\" is not used (%s): no prop data is asked for "
                         "or stored", folder.c_str(), why);
  else
    RemoveUnfinishedSavesIn(folder, isPropFileName);  // prop files a killed server was writing
  for (std::size_t i = 0; i < gPmCache.props.size(); ++i) {
    std::string path = propPath(gPmCache.props[i].fileName.view());
    struct stat st;
    bool file = gStoring && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    gPmCache.fileSize[i] = file ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  sumSizes();
}

bool PmStoresProps() { return gStoring && !gCacheFull && !passesCap(gPmCache.bytes + 1); }

std::uint64_t PmPropCost(std::uint64_t size) {
  return std::max<std::uint64_t>(1, (size + kBlock - 1) / kBlock) * kBlock;
}

int PmAddProp(const PrPropID& propID, std::uint32_t lastMod, std::string_view data,
              FixedText<65>* fileName) {
  if (!gStoring) return -1;
  long at = find(propID);
  std::uint64_t old = at < 0 ? 0 : PmPropCost(gPmCache.fileSize[static_cast<std::size_t>(at)]);
  if (passesCap(gPmCache.bytes - old + PmPropCost(data.size()))) return -1;
  if (at < 0) return addNew(propID, lastMod, data, fileName);
  return replace(static_cast<std::size_t>(at), lastMod, data, fileName);
}

int PmIsPropCached(const PrPropID& propID, std::uint32_t lastMod) {
  long at = find(propID);
  return (at >= 0 && gPmCache.props[static_cast<std::size_t>(at)].lastMod >= lastMod) ? 1 : 0;
}

std::string_view PmGetCacheFName(const PrPropID& propID) {
  long at = find(propID);
  if (at < 0) return {};
  return gPmCache.props[static_cast<std::size_t>(at)].fileName.view();
}

void PmGetCacheInfo(const PrPropID& propID, CStr32* fileName, std::uint32_t* lastMod) {
  long at = find(propID);
  if (at < 0) {
    fileName->clear();
    return;
  }
  const PmPropRec& p = gPmCache.props[static_cast<std::size_t>(at)];
  *fileName = p.fileName.view();
  *lastMod = p.lastMod;
}

int PmIsMemberAV(const PrPropID& propID) { return propID.word(0) != 0 ? 1 : 0; }

void PmIncUsage(const PrPropID& propID) {
  long at = find(propID);
  if (at < 0) return;
  std::uint32_t& usage = gPmCache.usage[static_cast<std::size_t>(at)];
  if (usage < std::numeric_limits<std::uint32_t>::max()) ++usage;
}

void PmDecUsage(const PrPropID& propID) {
  long at = find(propID);
  if (at >= 0 && gPmCache.usage[static_cast<std::size_t>(at)] > 0)
    --gPmCache.usage[static_cast<std::size_t>(at)];
}

std::uint32_t PmUsageOf(const PrPropID& propID) {
  long at = find(propID);
  return at < 0 ? 0 : gPmCache.usage[static_cast<std::size_t>(at)];
}

void PmUse::Take(const PrPropID& propID) {
  if (counted_ || find(propID) < 0) return;
  PmIncUsage(propID);
  counted_ = true;
}

void PmUse::Release(const PrPropID& propID) {
  if (!counted_) return;
  PmDecUsage(propID);
  counted_ = false;
}

void PmUse::Recount(const PrPropID& propID) {
  counted_ = false;
  Take(propID);
}

std::uint32_t PmPurge() {
  PmCacheRec kept;
  std::vector<std::string> gone;
  for (std::size_t i = 0; i < gPmCache.props.size(); ++i) {
    if (gPmCache.usage[i] == 0) {
      gone.push_back(propPath(gPmCache.props[i].fileName.view()));
    } else {
      kept.props.push_back(gPmCache.props[i]);
      kept.usage.push_back(gPmCache.usage[i]);
      kept.fileSize.push_back(gPmCache.fileSize[i]);
    }
  }
  gPmCache = std::move(kept);
  rebuildIds();
  sumSizes();
  gCacheFull = gPmCache.bytes >= capBytes();
  // The files go only once an index without them is on disk: a crash in between leaves files
  // nothing names, never an entry whose file is gone (which no client would be asked for
  // again). Only ever inside a prop folder that may hold prop files.
  if (PmSaveCache() == 0 && gStoring)
    for (const std::string& path : gone) ::unlink(path.c_str());
  return static_cast<std::uint32_t>(gone.size());
}

void PmSetIndexHook(PmIndexHook hook) { gIndexHook = hook; }

namespace {

// Everything the cache holds but the index's test hook.
auto cacheState() {
  return std::tie(gPmCache, gById, gTakenNames, gNextName, gStoring, gIndexSize, gIndexInStep,
                  gCacheFull, gIndexDue, gCountOnDisk);
}
template <typename... T>
std::tuple<T...> valuesOf(std::tuple<T&...>);
decltype(valuesOf(cacheState())) gKeptCache;

}  // namespace

void PmKeepCacheForTest() { gKeptCache = cacheState(); }

void PmPutBackCacheForTest() { cacheState() = gKeptCache; }

void PmResetCache() {
  gPmCache = PmCacheRec{};
  gById.clear();
  gTakenNames.clear();
  gNextName = 0;
  gStoring = false;
  gIndexInStep = false;
  gCacheFull = false;
  gIndexHook = nullptr;
  gIndexDue = 0;
  gCountOnDisk = 0;
  PmResetBudgets();
}
