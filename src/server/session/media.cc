#include "session/media.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "rooms/registry.h"
#include "rooms/room_desc.h"
#include "site/sounds.h"

namespace {

// The last path component, cut to 59 characters.
std::string lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name.substr(0, 59));
}

// Whether the media folder may be purged: set, a folder, and not the filesystem root.
bool usablePurgeFolder(const std::string& folder) {
  struct stat st;
  char real[PATH_MAX];
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::realpath(folder.c_str(), real) && std::strcmp(real, "/") != 0;
}

}  // namespace

unsigned long usMediaPurge() {
  std::string folder(gBasePath.view());
  if (!usablePurgeFolder(folder)) return 0;
  std::vector<std::string> files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      struct stat st;
      if (name == "." || name == ".." || ::lstat((folder + name).c_str(), &st) != 0 ||
          S_ISDIR(st.st_mode))
        continue;
      files.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> descs;
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
    descs.push_back(RmGetRoomDesc(room));
  std::string icon = lastComponent(gImgURL.view()), profile = lastComponent(gProfilePath.view());
  unsigned long purged = 0;
  for (const std::string& name : files) {
    bool used = name == icon || name == profile || RmFindFile(name.c_str()) ||
                std::any_of(gSndList.begin(), gSndList.end(),
                            [&](const USSoundRec& s) { return s.file == name; }) ||
                std::any_of(descs.begin(), descs.end(), [&](const std::string& text) {
                  return text.find(name) != std::string::npos;
                });
    if (!used && ::unlink((folder + name).c_str()) == 0) ++purged;
  }
  return purged;
}

// Will open a temporary file in the media folder for the named file and acknowledge ("FAck").
int usMsgUpload(USUserRec*, const UsMessage&) { return 0; }

// Will append a segment to the open upload and rename the file into place after the last one.
int usMsgSegment(USUserRec*, const UsMessage&) { return 0; }

// Will replace the sound list (usProcSoundLst), save the configuration and send it to everyone.
int usMsgSoundList(USUserRec*, const UsMessage&) { return 0; }
