/*
 * Carries out the server's file operations on POSIX calls, each returning 0 or an errno value. A
 * save writes a temporary named after the path and the process id, and RemoveUnfinishedSavesIn
 * recognizes leftovers by that suffix. KeepAside and KeepCopy look for the first free ".bad" name.
 * The functions here that create, write, rename or remove a file test gCheckOnly first.
 */
#include "core/file_save.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/check.h"
#include "core/log.h"

namespace {

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  // A bare name lies in the working folder; "/x" lies in the root, which the substring would leave
  // empty.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether a new file could be made beside `path`, as the folder's permissions tell.
int folderWritable(const std::string& path) {
  // Adding a name to a folder needs both write and search permission on it.
  return ::access(folderOf(path).c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

std::string tempNameOf(const std::string& path) {
  // The process id keeps the saves of different processes apart and is what
  // RemoveUnfinishedSavesIn reads back.
  return path + ".tmp" + std::to_string(::getpid());
}

std::string freeBadName(const std::string& path) {
  std::string name = path + ".bad";
  struct stat st;
  // lstat counts a dangling link as taken too; for "a.conf" the names tried are a.conf.bad,
  // a.conf.bad.1, a.conf.bad.2 and so on.
  for (int n = 1; ::lstat(name.c_str(), &st) == 0; ++n)
    name = path + ".bad." + std::to_string(n);
  return name;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted write is retried; a short one goes on with the bytes not yet written.
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

int SaveFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                   bool durable) {
  if (gCheckOnly) return EROFS;
  std::string tmp = tempNameOf(path);
  // O_TRUNC makes a leftover temporary of an earlier process with the same id start empty.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int err = writeAll(fd, bytes);
  // The fsync must come before the rename, or a crash could leave the target's name on a file
  // whose data never reached the disk.
  if (err == 0 && durable && ::fsync(fd) != 0) err = errno;
  // close can report a write that failed, so its error counts too.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  // Since the rename is the last step, any failure leaves the target as it was; only the temporary
  // is removed.
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (!durable) return 0;
  // Make the rename itself durable.
  int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

int WriteFileAt(const std::string& path, std::uint64_t offset, std::string_view bytes,
                bool durable) {
  if (gCheckOnly) return EROFS;
  // Without O_CREAT the file must already exist.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (err == 0 && !bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      // EINTR leaves err at 0, so the loop tries the same write again.
      if (errno != EINTR) err = errno;
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  // Data and size only: the time stamps need not survive a crash.
  if (err == 0 && durable && ::fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

int SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // A read-only descriptor is enough for fdatasync, which lets a folder be synced the same way.
  int err = ::fdatasync(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

int SyncFileSystemOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = ::syncfs(fd) != 0 ? errno : 0;
  ::close(fd);
  return err;
}

int ReadWholeFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // out is cleared only once the file is open: a failed open leaves it untouched, and a failed
  // read leaves part of the content in it.
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

const char* FolderRefusal(const std::string& folder) {
  if (folder.empty()) return "it is not set";
  struct stat st;
  char real[PATH_MAX], cwd[PATH_MAX];
  // realpath resolves links, "." and "..", so any spelling of the working folder compares equal to
  // getcwd's name for it.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !::realpath(folder.c_str(), real))
    return "it is not an existing folder";
  if (std::strcmp(real, "/") == 0) return "it is the filesystem root";
  if (!::getcwd(cwd, sizeof cwd)) return "the working folder cannot be named";
  std::string_view r(real), w(cwd);
  if (r == w) return "it is the working folder, where the site's own files are";
  // The slash test keeps mere name prefixes apart: with the folder "/srv/site", a working folder
  // "/srv/site/x" is held by it but "/srv/site2" is not.
  if (w.starts_with(r) && w[r.size()] == '/')
    return "it holds the working folder, where the site's own files are";
  return nullptr;
}

bool FolderIsUsable(const std::string& folder) { return FolderRefusal(folder) == nullptr; }

std::string CanonicalPath(const std::string& path) {
  char real[PATH_MAX];
  std::size_t slash = path.rfind('/');
  std::string last = path.substr(slash + 1);  // npos + 1 is 0
  // A trailing slash, "." or ".." leaves no last name to keep unresolved, so the whole path is
  // resolved.
  if (last.empty() || last == "." || last == "..")
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
  if (!::realpath(folderOf(path).c_str(), real)) return {};
  std::string folder = real;
  // The root already ends in a slash: folder "/" and name "x" give "/x".
  return (folder == "/" ? folder : folder + "/") + last;
}

int CheckSavable(const std::string& path) {
  // A check creates no probe: the folder's permissions tell nearly as much.
  if (gCheckOnly) return folderWritable(path);
  std::string probe = tempNameOf(path);
  // O_EXCL means the probe never opens or truncates a file already there; one present makes it
  // fail with EEXIST.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

void RemoveUnfinishedSaves(const std::string& path) {
  // Only the last component is matched; the folder is searched for temporaries of that name.
  std::string name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  RemoveUnfinishedSavesIn(folderOf(path), [&](std::string_view saved) { return saved == name; });
}

void RemoveUnfinishedSavesIn(const std::string& folder,
                             const std::function<bool(std::string_view name)>& saved) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // rfind takes the last ".tmp": in "x.tmp.tmp123" the saved name is "x.tmp".
    std::size_t tmp = name.rfind(".tmp");
    if (tmp == std::string_view::npos || !saved(name.substr(0, tmp))) continue;
    std::string_view digits = name.substr(tmp + 4);
    // Exactly one to nine digits must follow: "x.tmp" or "x.tmpabc" is not a save's temporary, and
    // nine digits fit a 32-bit pid_t.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    // One with this process's own id is a leftover too: no save of ours is under way, and a
    // service often gets the same id again at the next boot.
    pid_t pid = static_cast<pid_t>(std::atol(std::string(digits).c_str()));
    // Signal 0 only tests whether the process exists; any answer but ESRCH, such as EPERM for
    // another user's process, means it does, and its file is kept.
    if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;  // still running
    // In the working folder the bare name is used, and a folder ending in a slash gets no second
    // one.
    std::string full = folder == "." ? "" : folder.ends_with('/') ? folder : folder + "/";
    full += name;
    if (gCheckOnly)
      MaCheckNote(full, {}, "unfinished save of a server that stopped: a start removes it");
    else if (::unlink(full.c_str()) == 0)
      LogString(0, "main", "Removed unfinished save %s", full.c_str());
  }
  ::closedir(d);
}

int CheckWritable(const std::string& path) {
  struct stat st;
  // A missing file counts as writable when its folder lets one be made; any other stat error is
  // returned as it is.
  if (::stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? folderWritable(path) : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

int KeepAside(const std::string& path, std::string* kept) {
  *kept = freeBadName(path);
  if (gCheckOnly) return EROFS;
  return ::rename(path.c_str(), kept->c_str()) == 0 ? 0 : errno;
}

int KeepCopy(const std::string& path, std::string_view bytes, std::string* kept) {
  *kept = freeBadName(path);
  if (gCheckOnly) return EROFS;
  // Mode 0660 gives the copy no access for other users, unlike SaveFileAtomic's default of 0666.
  return SaveFileAtomic(*kept, bytes, 0660);
}
