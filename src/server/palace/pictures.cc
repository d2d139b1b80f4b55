#include "palace/pictures.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"

namespace {

constexpr char kConverter[] = "./gif2png";

// Every descriptor above the standard three: the converter gets none of the server's files
// or sockets.
void plCloseFrom3() {
  if (::close_range(3, ~0U, 0) == 0) return;
  struct rlimit lim;
  int top = (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536)
                ? static_cast<int>(lim.rlim_cur) : 65536;
  for (int fd = 3; fd < top; ++fd) ::close(fd);
}

// Started and left: SIGCHLD is ignored at start-up, so the system reaps it when it ends.
void plStartConverter(const std::string& gifPath) {
  if (::access(kConverter, X_OK) != 0) {
    LogString(0, "main", "No picture converter %s for %s", kConverter, gifPath.c_str());
    return;
  }
  // A path that begins with "-" would read as an option.
  std::string path = gifPath[0] == '-' ? "./" + gifPath : gifPath;
  pid_t pid = ::fork();
  if (pid < 0) {
    LogError(errno, "starting %s for %s", kConverter, gifPath.c_str());
    return;
  }
  if (pid > 0) return;
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
  }
  plCloseFrom3();
  ::execl(kConverter, kConverter, "-O", "-t", "-r", "-s", path.c_str(),
          static_cast<char*>(nullptr));
  ::_exit(127);
}

PlConverterFn gConverter = plStartConverter;

bool plExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A name that stays inside the folder it is joined to.
bool plPlainName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

char plLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool plMediaFolderUsable() { return FolderIsUsable(std::string(gBasePath.view())); }

std::string plPictRule(const std::string& name, std::vector<std::string>* convert) {
  // Only a name ending in a three-letter extension is changed.
  std::size_t n = name.size();
  if (n < 4 || name[n - 4] != '.') return name;
  std::string stem = name.substr(0, n - 3);
  std::string jpg = stem + "jpg";
  std::string ext;
  for (char c : name.substr(n - 3)) ext += plLower(c);
  if (ext != "gif") return jpg;

  std::string base(gBasePath.view());
  if (plExists(base + jpg)) return jpg;
  std::string png = stem + "png";
  if (plExists(base + png) || !plExists(base + name)) return png;
  if (!plPlainName(name) || !plMediaFolderUsable()) {
    LogString(0, "main", "%s is not converted: only plain names in a media folder are",
              name.c_str());
  } else if (!convert) {
    gConverter(base + name);
  } else if (std::find(convert->begin(), convert->end(), base + name) == convert->end()) {
    convert->push_back(base + name);
  }
  return png;
}

void plConvertPictures(const std::vector<std::string>& gifPaths) {
  for (const std::string& gif : gifPaths) gConverter(gif);
}

PlConverterFn PlSetConverter(PlConverterFn start) {
  PlConverterFn old = gConverter;
  gConverter = start ? start : plStartConverter;
  return old;
}
