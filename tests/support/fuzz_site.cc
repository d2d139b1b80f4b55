/*
 * Gives each fuzzing process one scratch folder, made at first use by a function-local static and
 * removed by its destructor at exit. Folders of processes that are gone are cleared when it is
 * made. FzEnterWorkFolder changes into it and prunes it to the kept paths, and FzStartLog reuses
 * one open log that it truncates for each input. FzResetSite and FzPutBackSite reset the global
 * site and set the folder globals again. FzConfigFault and FzWriteFile let harnesses round-trip
 * the site's configuration and write input files.
 */
#include "support/fuzz_site.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/log.h"
#include "core/settings.h"
#include "site/config.h"
#include "wiring.h"

namespace {

// The prefix is followed by the process id, which removeOrphans parses back.
constexpr std::string_view kPrefix = "vordad-fuzz-";

// A folder for temporary files whose filesystem lives in memory, or the usual one.
std::string parentFolder() {
  struct statfs fs;
  // /dev/shm is used only when it is a tmpfs and this process may write and enter it.
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
      ::access("/dev/shm", W_OK | X_OK) == 0)
    return "/dev/shm";
  return std::filesystem::temp_directory_path().string();
}

// Folders "vordad-fuzz-PID-XXXXXX" of processes that are gone.
void removeOrphans(const std::string& parent) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    // atol reads the digits after the prefix, e.g. "vordad-fuzz-4242-ab12cd" gives 4242. Signal 0
    // only probes, and only ESRCH (no such process) removes the folder, so a live process of
    // another user keeps its folder.
    long pid = std::atol(name.c_str() + kPrefix.size());
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(e.path(), ec);
  }
}

struct WorkFolder {
  WorkFolder() {
    std::string parent = parentFolder();
    removeOrphans(parent);
    std::string tmpl = parent + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; without a folder no input can run, so it aborts.
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~WorkFolder() {
    // Leaves the folder before removing it. If that fails the folder stays, and a later process
    // clears it once this one is gone.
    if (::chdir("/") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

WorkFolder& workFolder() {
  static WorkFolder folder;
  return folder;
}

// Removes what `folder` holds but the paths in `keep`; a kept folder that holds a kept path is
// emptied of the rest, one kept itself is kept whole.
void cleanFolder(const std::string& folder, const std::vector<std::string>& keep) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> gone, kept;
  // All names are gathered before anything is removed, so the folder does not change while readdir
  // walks it.
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Paths are relative to the working folder, the same form as the entries in `keep`, e.g.
    // "media/props".
    std::string path = folder == "." ? name : folder + "/" + name;
    bool keepIt = std::find(keep.begin(), keep.end(), path) != keep.end();
    (keepIt ? kept : gone).push_back(path);
  }
  ::closedir(d);
  std::error_code ec;
  for (const std::string& path : gone) std::filesystem::remove_all(path, ec);
  for (const std::string& path : kept) {
    bool holdsKept = std::any_of(keep.begin(), keep.end(), [&](const std::string& k) {
      // The kept path must go on with "/" after this one, so "media" holds "media/props" but not
      // "mediax".
      return k.size() > path.size() && k.starts_with(path) && k[path.size()] == '/';
    });
    if (holdsKept) cleanFolder(path, keep);
  }
}

void setFolders() {
  // Each folder ends in "/", as the configuration reader leaves them.
  gAvatarPath = "media/props/";
  gAvatarURL = "http://site.test/props/";
  gBasePath = "media/";
  gBaseURL = "http://site.test/";
  gCGIPath = "cgi-bin/";
}

}  // namespace

void FzEnterWorkFolder(std::initializer_list<std::string_view> keep,
                       std::initializer_list<std::string_view> folders) {
  if (::chdir(workFolder().path.c_str()) != 0) std::abort();
  std::vector<std::string> kept(keep.begin(), keep.end());
  // Adds each parent of a kept path, e.g. "a/b/c" adds "a" and "a/b", so cleanFolder keeps and
  // descends into them. `n` is fixed, so the parents appended here are not scanned again.
  for (std::size_t i = 0, n = kept.size(); i < n; ++i)
    for (std::size_t slash = kept[i].find('/'); slash != std::string::npos;
         slash = kept[i].find('/', slash + 1))
      kept.push_back(kept[i].substr(0, slash));
  cleanFolder(".", kept);
  std::error_code ec;
  for (std::string_view f : folders)
    if (!std::filesystem::create_directories(f, ec) && ec) std::abort();
}

void FzStartLog() {
  if (!LogIsOpen()) {
    gLogFileName = "vorda.log";
    OpenLog();
  }
  // Truncating on every call empties the previous input's log even though the log stays open.
  if (::truncate("vorda.log", 0) != 0) std::abort();
}

void FzResetSite() {
  SiteReset();
  setFolders();
}

void FzPutBackSite() {
  SitePutBackForTest();
  setFolders();
}

// A room's loose props are read in the reverse of the file's order, so the site comes back as
// saved after two readings.
const char* FzConfigFault() {
  // Each of the two readings resets the site, writes the current text, parses it and produces text
  // again; the second result must equal the first saved text.
  std::string saved = MaConfigText(), text = saved;
  for (int reading = 0; reading < 2; ++reading) {
    SiteReset();
    FzWriteFile("readback.conf", text);
    if (MaParseConfig("readback.conf") != 0) return "the saved configuration does not parse";
    text = MaConfigText();
  }
  return text == saved ? nullptr : "the saved configuration reads back different";
}

void FzWriteFile(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  // Loops because a write may be partial, removing the bytes already written each time.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) std::abort();
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}
