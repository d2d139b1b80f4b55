#include "props/prop_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "common/record_io.h"
#include "core/clock.h"
#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"

PmCacheRec gPmCache;

namespace {

constexpr const char* kIndexFile = "propcache.idx";
constexpr unsigned kIndexMode = 0660;
constexpr unsigned kPropFileMode = 0644;
// How many names after the clock's a new prop may try; far more than could ever be taken.
constexpr int kMaxNameTries = 1 << 20;

// The index file: the count, then the entries, little-endian.
struct PmIndexRec {
  std::vector<PmPropRec> props;
};

struct IdHash {
  std::size_t operator()(const std::string& k) const { return std::hash<std::string>()(k); }
};
std::string keyOf(const PrPropID& id) {
  return std::string(reinterpret_cast<const char*>(id.bytes), PrPropID::kSize);
}

// Each id's first entry, so a look-up never walks the entries.
std::unordered_map<std::string, std::size_t, IdHash> gById;
bool gStoring = false;
std::size_t gIndexSize = 0;  // the longest the index file has been: it is never shortened

void rebuildIds() {
  gById.clear();
  for (std::size_t i = 0; i < gPmCache.props.size(); ++i)
    gById.emplace(keyOf(gPmCache.props[i].ID), i);  // keeps the first of duplicates
}

long find(const PrPropID& id) {
  auto it = gById.find(keyOf(id));
  return it == gById.end() ? -1 : static_cast<long>(it->second);
}

// What this cache names its files: lower-case hexadecimal digits and ".prp".
bool isPropFileName(std::string_view name) {
  constexpr std::string_view kExt = ".prp";
  if (name.size() <= kExt.size() || name.size() > kExt.size() + 16) return false;
  if (name.substr(name.size() - kExt.size()) != kExt) return false;
  std::string_view digits = name.substr(0, name.size() - kExt.size());
  return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string propPath(std::string_view fileName) {
  return std::string(gAvatarPath.view()) + std::string(fileName);
}

bool nameTaken(const std::string& name) {
  for (const PmPropRec& p : gPmCache.props)
    if (p.fileName == name) return true;
  struct stat st;
  return ::lstat(propPath(name).c_str(), &st) == 0;
}

// The first free "%lx.prp" from the clock's seconds on; empty when none is.
std::string newFileName() {
  unsigned long t = static_cast<unsigned long>(Now());
  for (int i = 0; i < kMaxNameTries; ++i, ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "%lx.prp", t);
    if (!nameTaken(name)) return name;
  }
  return {};
}

}  // namespace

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

int PmLoadCache() {
  RemoveUnfinishedSaves(kIndexFile);
  PmResetCache();
  std::string bytes;
  int err = ReadWholeFile(kIndexFile, bytes);
  if (err == ENOENT || (err == 0 && bytes.empty())) {  // a first start: an index of no props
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
    return err;
  }
  gIndexSize = bytes.size();
  FileReader r(bytes);
  PmIndexRec index;
  try {
    if (!PrGet(r, index))
      LogError(0, "Prop cache index %s is shorter than its count", kIndexFile);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  for (PmPropRec& p : index.props) {
    if (isPropFileName(p.fileName.view())) {
      gPmCache.props.push_back(p);
    } else {
      LogError(0, "Prop cache entry with the file name \"%.64s\" dropped", p.fileName.c_str());
    }
  }
  gPmCache.usage.assign(gPmCache.props.size(), 0);
  rebuildIds();
  if (gDebugFlag)
    LogString(0, "debug", "Loaded %d props from index", static_cast<int>(gPmCache.props.size()));
  return 0;
}

int PmSaveCache() {
  FileWriter w;
  PrPut(w, PmIndexRec{gPmCache.props});
  if (w.size() < gIndexSize) w.zeros(gIndexSize - w.size());
  gIndexSize = w.size();
  if (int err = SaveFileAtomic(kIndexFile, w.str(), kIndexMode))
    LogError(err, "writing prop data");
  return 0;
}

void PmCheckPropFolder() {
  std::string folder(gAvatarPath.view());
  const char* why = FolderRefusal(folder);
  gStoring = why == nullptr;
  if (!gStoring)
    LogString(0, "main", "The prop folder \"%s\" is not used (%s): no prop data is asked for "
                         "or stored", folder.c_str(), why);
}

bool PmStoresProps() { return gStoring; }

int PmAddProp(const PrPropID& propID, std::uint32_t lastMod, std::string_view data,
              FixedText<65>* fileName) {
  if (!gStoring) return -1;
  long at = find(propID);
  if (at < 0) {
    std::string name = newFileName();
    if (name.empty()) return EEXIST;
    try {
      gPmCache.props.push_back(PmPropRec{propID, lastMod, FixedText<65>(name)});
      gPmCache.usage.push_back(0);
    } catch (const std::bad_alloc&) {
      if (gDebugFlag) LogString(0, "debug", "Failed to resize prop index");
      gPmCache.props.resize(gPmCache.usage.size());
      return ENOMEM;
    }
    at = static_cast<long>(gPmCache.props.size() - 1);
    gById.emplace(keyOf(propID), static_cast<std::size_t>(at));
  }
  PmPropRec& p = gPmCache.props[static_cast<std::size_t>(at)];
  p.lastMod = lastMod;
  gPmCache.usage[static_cast<std::size_t>(at)] = 0;
  *fileName = p.fileName;
  if (int err = SaveFileAtomic(propPath(p.fileName.view()), data, kPropFileMode)) {
    LogError(err, "writing prop to cache");
    return err;  // the entry is saved with the next change
  }
  PmSaveCache();
  return 0;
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
  if (at >= 0) ++gPmCache.usage[static_cast<std::size_t>(at)];  // wraps past 65535 uses
}

void PmDecUsage(const PrPropID& propID) {
  long at = find(propID);
  if (at >= 0 && gPmCache.usage[static_cast<std::size_t>(at)] > 0)
    --gPmCache.usage[static_cast<std::size_t>(at)];
}

std::uint16_t PmUsageOf(const PrPropID& propID) {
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
  std::uint32_t purged = 0;
  for (std::size_t i = 0; i < gPmCache.props.size(); ++i) {
    if (gPmCache.usage[i] == 0) {
      // Only ever inside a prop folder that may hold prop files.
      if (gStoring) ::unlink(propPath(gPmCache.props[i].fileName.view()).c_str());
      ++purged;
    } else {
      kept.props.push_back(gPmCache.props[i]);
      kept.usage.push_back(gPmCache.usage[i]);
    }
  }
  gPmCache = std::move(kept);
  rebuildIds();
  PmSaveCache();
  return purged;
}

void PmResetCache() {
  gPmCache = PmCacheRec{};
  gById.clear();
  gStoring = false;
}
