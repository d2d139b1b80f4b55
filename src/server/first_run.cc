#include "first_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"
#include "rooms/registry.h"
#include "site/config.h"

namespace {

// The text both rooms of a new site start from.
constexpr char kFirstRoomDesc[] = "<roomdesc background=plain.jpg>\r</roomddesc>\r";
constexpr std::size_t kMaxAnswer = 255;

// Why an answer will not do; null when it will.
using Check = std::function<const char*(const std::string&)>;

// One line of standard input, line feed removed and cut to 255 characters (the rest of a
// longer line is dropped, so it cannot answer the next question), without the white space
// that opens it (the configuration file would not keep it). Nothing at its end.
std::optional<std::string> readAnswer() {
  std::string line;
  int c;
  while ((c = std::getc(stdin)) != EOF && c != '\n')
    if (line.size() < kMaxAnswer) line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  return std::string(MaAsElementText(line));
}

// Asks until the answer passes `check`; on a terminal a refusal is explained and the question
// asked again, elsewhere it ends the dialogue. Nothing when the dialogue must end.
std::optional<std::string> ask(const char* prompt, const Check& check) {
  bool terminal = ::isatty(STDIN_FILENO) == 1;
  for (;;) {
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    std::optional<std::string> answer = readAnswer();
    if (!answer) {
      std::fprintf(stderr, "vordad: standard input ended before the first-run questions were "
                           "answered; nothing was created\n");
      return std::nullopt;
    }
    const char* why = check(*answer);
    if (!why) return answer;
    if (!terminal) {
      std::fprintf(stderr, "vordad: first run: %s; nothing was created\n", why);
      return std::nullopt;
    }
    std::fprintf(stderr, "%s\n", why);
  }
}

const char* anyText(const std::string& s) {
  return MaFitsElementText(s) ? nullptr : "the answer may not contain \"</\"";
}

const char* siteName(const std::string& s) {
  if (s.find_first_not_of(" \t") == std::string::npos) return "the site needs a name";
  return anyText(s);
}

// The media folder must be there already, and it may not be the filesystem root, the working
// folder or a folder that holds it: the prop folder, the room description files and uploads go
// into it, and the purge deletes from it, so the site's own files must be out of its reach.
const char* mediaFolder(const std::string& s) {
  if (s.empty()) return "the media folder is needed";
  if (!MaFitsBareValue(s))
    return "the media folder's path may not contain a blank, \">\", \"=\" or a double quote";
  struct stat st;
  if (::stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return "the media folder must be an existing folder";
  char real[PATH_MAX];
  if (::realpath(s.c_str(), real) && std::strcmp(real, "/") == 0)
    return "the media folder may not be the filesystem root";
  if (FolderRefusal(s))
    return "the media folder may not be the working folder or a folder that holds it";
  return nullptr;
}

void addFirstRoom(std::int16_t id, std::uint32_t flags, const char* name, const char* file) {
  // A description file that cannot be created is skipped; the room is added all the same.
  SaveFileAtomic(std::string(gBasePath.view()) + file, kFirstRoomDesc, 0666);
  RmAddRoom(id, flags, 16, 512, 384, name, file, file, nullptr);
}

}  // namespace

int MaFirstRun() {
  std::fputs("\nThe Vorda Server first run\n\n", stdout);
  auto name = ask("Site name:", siteName);
  if (!name) return 1;
  auto base =
      ask("Media directory path (must already exist and be web accessable):", mediaFolder);
  if (!base) return 1;
  auto baseURL = ask("Media directory URL http://", anyText);
  if (!baseURL) return 1;
  auto site = ask("Site connection URL vorda://", anyText);
  if (!site) return 1;
  auto img = ask("Directory listing icon URL http://", anyText);
  if (!img) return 1;
  std::fflush(stdout);

  gSiteName = *name;
  if (base->back() != '/') *base += '/';
  gBasePath = *base;
  gProfilePath = *base + "index.html";
  gAvatarPath = *base + "props/";
  struct stat st;
  if (::mkdir(gAvatarPath.c_str(), 0775) != 0 &&
      !(errno == EEXIST && ::stat(gAvatarPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    int err = errno;
    std::printf("error %d creating prop directory\n", err);
    LogError(err, "creating prop directory");
  }
  addFirstRoom(100, RmFl_Gate, "gate", "gate.rmd");
  addFirstRoom(101, RmFl_Timeout | RmFl_Hidden | RmFl_Staff, "timeout", "timeout.rmd");

  gBaseURL = "http://" + *baseURL;
  gAvatarURL = std::string(gBaseURL.view()) + "props/";
  gProfileURL = std::string(gBaseURL.view()) + "index.html";
  if (!site->empty()) gSiteURL = "vorda://" + *site;
  if (!img->empty()) gImgURL = "http://" + *img;
  return 0;
}
