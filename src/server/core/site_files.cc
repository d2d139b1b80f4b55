/*
 * Collects the paths of the site's own files and answers whether a given path names one of them.
 * Each configured path is stored twice: once as CanonicalPath spells it, and once as realpath
 * resolves it. Either spelling of the same file therefore matches. realpath succeeds only for a
 * file that exists, so a file not yet created is kept in its canonical form alone.
 */
#include "core/site_files.h"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"

namespace {

// Files of the working folder that the site keeps itself (their owners name them too).
constexpr const char* kWorkingFiles[] = {"groups", "passwds", "banlist", "propcache.idx"};

}  // namespace

SiteFiles::SiteFiles(Which which) : copies_(which == Which::Private) {
  log_ = CanonicalPath(std::string(gLogFileName.view()));
  for (std::string_view p : {gConfigFile.view(), gLogFileName.view(), gPidPath.view()})
    add(std::string(p));
  if (which == Which::All)
    for (std::string_view p : {gDirInfoPath.view(), gProfilePath.view()}) add(std::string(p));
  for (const char* p : kWorkingFiles) add(p);
}

void SiteFiles::add(const std::string& path) {
  if (path.empty()) return;
  if (std::string c = CanonicalPath(path); !c.empty()) paths_.push_back(std::move(c));
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real)) paths_.emplace_back(real);
}

bool SiteFiles::holds(const std::string& path) const {
  for (const std::string& p : paths_) {
    if (path == p) return true;
    if (copies_ && path.size() > p.size() && path.starts_with(p) && path[p.size()] == '.')
      return true;
  }
  // Rotated logs match only with digits after the dot: for log "site.log", "site.log.7" is held,
  // while "site.log." and "site.log.1a" are not.
  if (log_.empty() || !path.starts_with(log_ + ".")) return false;
  std::string_view n = std::string_view(path).substr(log_.size() + 1);
  return n.find_first_not_of("0123456789") == std::string_view::npos && !n.empty();
}
