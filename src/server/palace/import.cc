#include "palace/import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "palace/room_import.h"
#include "palace/tokens.h"
#include "rooms/registry.h"
#include "site/config.h"

namespace {

// The Palace server's files the import tries, in this order.
constexpr const char* kPlFiles[] = {"psdata/PServer.prefs", "psdata/pserver.prefs", "pscript"};

// A folder or URL as the configuration file reads them back: with a "/" at the end, and an
// empty one as "/" (a media folder that is the filesystem root is then refused).
std::string plFolder(std::string value) {
  if (value.empty() || value.back() != '/') value += '/';
  return value;
}

// Whether the configuration file can hold the value; a value it cannot is logged.
bool plFits(const char* keyword, const std::string& value, bool bare) {
  bool fits = bare ? MaFitsBareValue(value) : MaFitsElementText(value);
  if (!fits)
    LogString(0, "main", "Palace %s \"%s\" refused: the configuration file could not hold it",
              keyword, value.c_str());
  return fits;
}

// A folder that exists must be one the site may use: never the root, the working folder or a
// folder that holds it (uploads and the purge would reach the site's own files). One that does
// not exist yet is taken: the operator may make it. A refusal is logged.
bool plMayHoldMedia(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return true;
  const char* why = FolderRefusal(folder);
  if (why)
    LogString(0, "main", "Palace PICFOLDER \"%s\" refused: %s", folder.c_str(), why);
  return why == nullptr;
}

// Applies the settings of one file and reads its rooms; *roomsFile gets the ROOMSFILE named.
void plReadFile(PlFile& file, PlImportRec& import, std::string* roomsFile) {
  PlTokenLine line;
  while (plReadTokenized(file, line) != 0) {
    int code = line[0].code;
    if (code == PlTk_ROOM) {
      PlCursor cursor(file);
      plProcessRoom(cursor, import);
      continue;
    }
    // Every setting is the quoted value after its keyword.
    if (line.size() < 2 || line[1].code != 0) continue;
    std::string value = plUnquote(line[1].text);
    switch (code) {
      case PlTk_SERVERNAME:
        if (!plFits("SERVERNAME", value, false)) break;
        gSiteName = value;
        if (gDebugFlag) LogString(0, "debug", "Parsed palace name %s", gSiteName.c_str());
        break;
      case PlTk_PICFOLDER:
        value = plFolder(value);
        if (!plFits("PICFOLDER", value, true) || !plMayHoldMedia(value)) break;
        // The rooms imported so far have their description files in the media folder.
        if (import.added > 0 && value != gBasePath.view()) {
          LogString(0, "main", "Palace PICFOLDER \"%s\" refused: rooms were written into \"%s\"",
                    value.c_str(), gBasePath.c_str());
          break;
        }
        gBasePath = value;
        gAvatarPath = value.empty() ? value : value + "props/";
        if (gDebugFlag)
          LogString(0, "debug", "Parsed palace picture folder %s", gBasePath.c_str());
        break;
      case PlTk_HTTP_URL:
        value = plFolder(value);
        if (!plFits("HTTP_URL", value, false)) break;
        gBaseURL = value;
        gAvatarURL = value.empty() ? value : value + "props/";
        if (gDebugFlag) LogString(0, "debug", "Parsed palace HTTP_URL %s", gBaseURL.c_str());
        break;
      case PlTk_BLURB:
        if (!plFits("BLURB", value, false)) break;
        gDescription = value;
        if (gDebugFlag) LogString(0, "debug", "Parsed blurb");
        break;
      case PlTk_ROOMSFILE:
        *roomsFile = value;
        if (gDebugFlag) LogString(0, "debug", "Parsed palace roomsfile %s", value.c_str());
        break;
      default: break;
    }
  }
}

}  // namespace

int PlConvert() {
  PlFile file;
  int err = ENOENT;
  for (const char* name : kPlFiles) {
    if (gDebugFlag) LogString(0, "debug", "Attempting %s", name);
    if ((err = file.Open(name)) == 0) break;
  }
  if (err != 0) return err;

  PlImportRec import;
  for (std::uint32_t room = RmStartIterator(); room; room = RmNextRoom(room))
    import.ids.insert(RmGetID(room));
  std::string roomsFile;
  for (int files = 1;; ++files) {
    plReadFile(file, import, &roomsFile);
    if (roomsFile.empty()) break;
    if (files == limits::kMaxPalaceFiles) {
      LogString(0, "main", "Rooms file %s not read: a chain of Palace files stops at %d",
                roomsFile.c_str(), limits::kMaxPalaceFiles);
      break;
    }
    LogString(0, "main", "Loading rooms file %s", roomsFile.c_str());
    if (int openErr = file.Open(roomsFile)) {
      LogError(openErr, "reading rooms file %s", roomsFile.c_str());
      break;
    }
    roomsFile.clear();
  }
  return 0;
}

const char* PlFirstFile() {
  PlFile file;
  for (const char* name : kPlFiles)
    if (file.Open(name) == 0) return name;
  return nullptr;
}
