#include "session/media.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/media_records.h"
#include "core/check.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "core/site_files.h"
#include "rooms/registry.h"
#include "rooms/room_desc.h"
#include "site/config.h"
#include "site/sounds.h"
#include "users/send.h"
#include "users/users.h"

namespace {

// One upload in progress: its temporary file fills segment by segment and takes the final
// name in one rename after the last.
struct USUploadRec {
  std::string origFileName;  // the media folder and the name
  std::string tmpFname;      // its own temporary file (usOpenTemp)
  FixedText<32> shortName;   // the name as the client gave it
  int file = -1;
  std::size_t size = 0;      // bytes written so far
};

// Each user's uploads, newest first, by user reference.
std::unordered_map<std::uint32_t, std::list<USUploadRec>> gUploads;

// Gives up an upload: its file is closed and its temporary file removed.
void usDropUpload(USUploadRec& up) {
  if (up.file >= 0) ::close(up.file);
  up.file = -1;
  ::unlink(up.tmpFname.c_str());
}

// A name a client may give a media file: no folder part, not hidden, no control character.
bool usPlainFileName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos)
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

bool usWriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The last path component, cut to 59 characters.
std::string lastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(name.substr(0, 59));
}

// ---- Temporary files of uploads -----------------------------------------------------------

// Each upload writes its own temporary file ".upload.PID.N", made with O_EXCL: a name no
// client can give (client names never start with "."), so no upload shares or takes another's,
// the purge passes it by, and the process id tells a leftover of a killed server.
constexpr std::string_view kTempPrefix = ".upload.";
std::uint64_t gUploadSerial = 0;

// Makes a new temporary file in `folder`; its descriptor, or -1.
int usOpenTemp(const std::string& folder, std::string* path) {
  for (int tries = 0; tries < 8; ++tries) {
    *path = folder + std::string(kTempPrefix) + std::to_string(::getpid()) + "." +
            std::to_string(++gUploadSerial);
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;  // EEXIST: a leftover of an earlier process
  }
  return -1;
}

// The process id in the name of an upload's temporary file; 0 when it is not one.
pid_t usTempOwner(std::string_view name) {
  if (!name.starts_with(kTempPrefix)) return 0;
  name.remove_prefix(kTempPrefix.size());
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return 0;
  auto number = [](std::string_view d) {
    return !d.empty() && d.size() <= 9 &&
           d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!number(name.substr(0, dot)) || !number(name.substr(dot + 1))) return 0;
  return static_cast<pid_t>(std::atol(std::string(name.substr(0, dot)).c_str()));
}

}  // namespace

unsigned long usMediaPurge() {
  std::string folder(gBasePath.view());
  if (!FolderIsUsable(folder)) return 0;
  std::string canonical = CanonicalPath(folder) + "/";
  SiteFiles site;
  std::vector<std::string> files;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      struct stat st;
      // A name that starts with "." is no client's: the operator's own, or an upload's
      // temporary file.
      if (name.starts_with(".") || ::lstat((folder + name).c_str(), &st) != 0 ||
          S_ISDIR(st.st_mode) || site.holds(canonical + name))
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

// The dispatcher has checked "Author rooms". A name that could leave the media folder or that
// names a file of the site's own, and a media folder the site may not write into, start no
// upload.
int usMsgUpload(USUserRec* user, const UsMessage& msg) {
  if (gDebugFlag) LogString(user->ref, "debug", "File upload request");
  WireReader r(msg.payload);
  std::string name = r.cstring().substr(0, FixedText<32>::capacity());
  std::string folder(gBasePath.view());
  if (!usPlainFileName(name)) {
    LogString(user->ref, "File", "refused the file name \"%.31s\"", name.c_str());
    return 0;
  }
  if (!FolderIsUsable(folder)) {
    LogString(user->ref, "File", "no media folder to upload %s into", name.c_str());
    return 0;
  }
  std::string path = folder + name;
  if (SiteFiles().holds(CanonicalPath(path))) {
    LogString(user->ref, "File", "refused the file name \"%s\": a file of the site's own",
              name.c_str());
    return 0;
  }
  std::list<USUploadRec>& mine = gUploads[user->ref];
  // A new upload of a name the user is still sending starts that file again.
  auto same = std::find_if(mine.begin(), mine.end(),
                           [&](const USUploadRec& u) { return u.shortName == name; });
  if (same != mine.end()) {
    usDropUpload(*same);
    mine.erase(same);
  }
  if (mine.size() >= limits::kMaxUploadsPerUser) {
    LogString(user->ref, "File", "too many uploads open for %s", name.c_str());
    return 0;
  }
  USUploadRec up;
  up.shortName = name;
  up.origFileName = path;
  up.file = usOpenTemp(folder, &up.tmpFname);
  if (up.file < 0) return 0;  // silently not started
  if (gDebugFlag)
    LogString(user->ref, "debug", "File upload initiated %s %s", up.origFileName.c_str(),
              up.tmpFname.c_str());
  mine.push_front(std::move(up));
  LogString(user->ref, "File", "%s", name.c_str());
  return UsSend(user, Msg_FAck, PrEncodeCString(name));
}

// Segments are written as they arrive; after the last one the file takes its final name in one
// rename and everyone hears that it changed.
int usMsgSegment(USUserRec* user, const UsMessage& msg) {
  PrCl_FileSegmentRec seg;
  if (!PrDecode(msg.payload, seg)) return 0;  // a length the bytes do not hold
  if (gDebugFlag) LogString(user->ref, "debug", "File segment received %s", seg.fileName.c_str());
  auto uploads = gUploads.find(user->ref);
  if (uploads == gUploads.end()) return 0;
  std::list<USUploadRec>& mine = uploads->second;
  auto it = std::find_if(mine.begin(), mine.end(),
                         [&](const USUploadRec& u) { return u.shortName == seg.fileName; });
  if (it == mine.end()) return 0;
  it->size += seg.data.size();
  if (it->size > limits::kMaxUploadSize || !usWriteAll(it->file, seg.data)) {
    LogString(user->ref, "File", "upload of %s abandoned", it->shortName.c_str());
    usDropUpload(*it);
    mine.erase(it);
    return 0;
  }
  std::string name(it->shortName.view());
  int err = UsSend(user, Msg_FAck, PrEncodeCString(name));
  if (!seg.lastSeg) return err;
  if (gDebugFlag) LogString(user->ref, "debug", "Last segment received %s", name.c_str());
  USUploadRec up = std::move(*it);
  mine.erase(it);
  bool closed = ::fsync(up.file) == 0;
  closed = ::close(up.file) == 0 && closed;
  up.file = -1;
  if (!closed) {
    ::unlink(up.tmpFname.c_str());
    return err;
  }
  if (::rename(up.tmpFname.c_str(), up.origFileName.c_str()) != 0)
    LogError(errno, "moving upload %s into place", name.c_str());
  else {
    SyncFile(std::string(gBasePath.view()));  // the folder, so the rename itself is durable
    ++gMtCounters.uploads;
  }
  usSendToAll(Msg_FChn, PrEncodeCString(name), true);
  return err;
}

// Every sound must survive the configuration file whole, so a list holding one that would not
// is refused as a whole.
int usMsgSoundList(USUserRec* user, const UsMessage& msg) {
  PrCl_SndLstRec list;
  PrDecode(msg.payload, list);  // the whole entries present
  for (PrSndRec& s : list.snds) {
    s.name = std::string(MaAsElementText(s.name.view()));  // as the file will read it back
    if (!MaFitsBareValue(s.file.view()) || !MaFitsElementText(s.name.view()))
      return UsSendMsg(0, user, "A sound cannot be saved as it is named; nothing changed");
  }
  UsClearSounds();
  for (const PrSndRec& s : list.snds) UsAddSound(s.name.c_str(), s.file.c_str());
  if (!gSndList.empty()) usSendToAll(Msg_SdLs, PrEncode(PrSndLstRec{gSndList}), true, true);
  MaSaveConfig();
  return 0;
}

void usResetUploads() {
  for (auto& [ref, uploads] : gUploads)
    for (USUploadRec& up : uploads) usDropUpload(up);
  gUploads.clear();
  gUploadSerial = 0;  // a reset site names its temporary files as a started one does
}

void usCloseUploads(const USUserRec* user) {
  auto it = gUploads.find(user->ref);
  if (it == gUploads.end()) return;
  for (USUploadRec& up : it->second) usDropUpload(up);
  gUploads.erase(it);
}

void usRemoveUnfinishedUploads() {
  std::string folder(gBasePath.view());
  if (!FolderIsUsable(folder)) return;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    pid_t owner = usTempOwner(e->d_name);
    if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::string path = folder + e->d_name;
    if (gCheckOnly)
      MaCheckNote(path, {}, "unfinished upload of a server that stopped: a start removes it");
    else if (::unlink(path.c_str()) == 0)
      LogString(0, "main", "Removed unfinished upload %s", path.c_str());
  }
  ::closedir(d);
}
