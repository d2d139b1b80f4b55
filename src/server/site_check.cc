#include "site_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/check.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "directory/profile.h"
#include "net/net.h"
#include "palace/import.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "session/auth.h"
#include "session/bans.h"
#include "site/config.h"
#include "site/sounds.h"
#include "users/groups.h"

namespace {

std::string configFile() { return std::string(gConfigFile.view()); }

// Why no listener could be bound to `address` here (a name that names nothing, an address of
// another machine), as a start would say it; empty when one could. Nothing is bound: the
// running site holds its port, and a check writes and binds nothing.
std::string addressRefusal(const std::string& address) {
  int err = NwCheckBindAddress(address.c_str());
  if (err == 0) return {};
  return err > 0 ? std::strerror(err) : "unknown address";
}

bool anyAddress(const std::string& address) {
  return address == "0.0.0.0" || address == "::" || address == "[::]" || address.empty();
}

void checkListening(bool fromOption) {
  std::string address(gBindAddress.view());
  std::string why = addressRefusal(address);
  if (why.empty()) return;
  MaCheckProblem(fromOption ? "-b" : configFile(),
                 fromOption ? MaPlaceRec{} : MaConfigPlace("sitename"),
                 "cannot listen on address \"%s\" here (%s): a start stops", address.c_str(),
                 why.c_str());
}

void checkWeb() {
  if (gWeb.port == 0) return;
  std::string address(gWeb.address.empty() ? gBindAddress.view() : gWeb.address.view());
  MaPlaceRec at = MaConfigPlace(gWeb.address.empty() ? "sitename" : "web");
  if (std::string why = addressRefusal(address); !why.empty())
    MaCheckProblem(configFile(), at, "the web listener cannot listen on address \"%s\" here "
                   "(%s): a start stops", address.c_str(), why.c_str());
  std::string tcp(gBindAddress.view());
  if (gWeb.port == gBindPort && (address == tcp || anyAddress(address) || anyAddress(tcp)))
    MaCheckProblem(configFile(), MaConfigPlace("web"), "the web port %d is the port of the "
                   "site's TCP listener: a start stops", gWeb.port);
  std::string folder(gWeb.folder.view());
  if (const char* why = folder.empty() ? nullptr : FolderRefusal(folder))
    MaCheckProblem(configFile(), MaConfigPlace("web"), "the web client folder \"%s\" is not "
                   "used: %s", folder.c_str(), why);
}

// The folders the site keeps files in, as start-up judges them; one left empty is simply off.
void checkFolders() {
  const struct {
    const char* what;
    std::string folder;
    const char* element;
  } folders[] = {
      {"prop", std::string(gAvatarPath.view()), "propurl"},
      {"media", std::string(gBasePath.view()), "baseurl"},
      {"CGI", std::string(gCGIPath.view()), "cgipath"},
  };
  for (const auto& f : folders) {
    if (f.folder.find_first_not_of('/') == std::string::npos) continue;
    if (const char* why = FolderRefusal(f.folder))
      MaCheckProblem(configFile(), MaConfigPlace(f.element), "the %s folder \"%s\" is not used: "
                     "%s", f.what, f.folder.c_str(), why);
  }
}

// A file a running site writes: where the configuration names it, whether it could be.
void checkWritable(std::string_view path, const char* what, const char* element,
                   const char* outcome) {
  if (int err = CheckWritable(std::string(path)))
    MaCheckProblem(configFile(), MaConfigPlace(element), "the %s %.*s cannot be written (%s): %s",
                   what, static_cast<int>(path.size()), path.data(), std::strerror(err), outcome);
}

// A site URL of the form the site derives for itself, most likely saved by an older start
// that wrote the one it derived: it stays as set, so it no longer follows the port.
void checkSiteURL() {
  std::string url(gSiteURL.view());
  std::string head = "vorda://" + NwShownAddress(gBindAddress.view()) + ":";
  if (!url.starts_with(head)) return;
  std::string port = url.substr(head.size());
  std::size_t query = port.find("/?");
  if (query == std::string::npos || port.substr(0, query) != port.substr(query + 2)) return;
  port.resize(query);
  if (port == std::to_string(gBindPort))
    MaCheckNote(configFile(), MaConfigPlace("siteurl"), "siteurl %s is the URL the site "
                "would derive: as set it stays when the port changes; empty, it would follow the "
                "port", url.c_str());
  else
    MaCheckNote(configFile(), MaConfigPlace("siteurl"), "siteurl %s names port %s, but the site "
                "listens on port %d: it stays as set; empty, the URL follows the port",
                url.c_str(), port.c_str(), gBindPort);
}

// The lines of a text, without their line ends.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Names and texts from the site's files reach the terminal as text only.
void printLine(std::string line) {
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  std::printf("%s\n", line.c_str());
}

}  // namespace

void MaCheckUnreadConfig(const std::string& config, int err) {
  if (err == ENOENT) {
    if (const char* palace = PlFirstFile())
      MaCheckProblem(config, {}, "no such file: a start imports the Palace server's %s and "
                     "saves a new configuration", palace);
    else
      MaCheckProblem(config, {}, "no such file: a start asks the first-run questions and saves "
                     "a new configuration");
    return;
  }
  const char* outcome = "a start stops, or on a terminal sets up a new site and keeps this file";
  if (err < 0) {  // the reader has said where, as a problem
    MaCheckNote(config, {}, "cannot be read: %s as %s.bad", outcome, config.c_str());
    return;
  }
  std::string why = err == EFBIG ? "larger than the " +
                                       std::to_string(limits::kMaxConfigFile >> 20) +
                                       " MiB a configuration may hold"
                                 : std::strerror(err);
  MaCheckProblem(config, {}, "cannot be read (%s): %s as %s.bad", why.c_str(), outcome,
                 config.c_str());
}

void MaCheckStartSave(const std::string& loaded) {
  std::vector<std::string_view> held = linesOf(loaded);
  std::unordered_set<std::string_view> before(held.begin(), held.end());
  std::string saved = MaConfigText();
  for (std::string_view line : linesOf(saved)) {
    if (before.contains(line)) continue;
    std::size_t name = line.find('<') + 1;  // npos + 1 is 0
    std::string element(line.substr(name, line.find_first_of(" >", name) - name));
    MaCheckNote(configFile(), MaConfigPlace(element), "a start writes %.*s",
                static_cast<int>(line.size()), line.data());
  }
}

void MaCheckAfterLoading(bool bindFromOption) {
  if (int err = CheckWritable(std::string(gLogFileName.view())))
    MaCheckProblem(gLogFileName.view(), {}, "cannot be opened for appending (%s): a start stops",
                   std::strerror(err));
  checkListening(bindFromOption);
  checkWeb();
  checkFolders();
  checkSiteURL();
  // In the foreground no pid file is written.
  if (!gPidPath.empty() && !gNoFork)
    checkWritable(gPidPath.view(), "pid file", "pidfile", "a start goes on without it");
  if (DrMayWriteFile(gProfilePath.view()))
    checkWritable(gProfilePath.view(), "profile page", "profileurl", "it is never written");
  if (DrMayWriteFile(gDirInfoPath.view()))
    checkWritable(gDirInfoPath.view(), "live information file", "liveinfofile",
                  "it is never written");
}

int MaCheckReport() {
  // Each file's findings together, in the order the files were read, and within a file in the
  // order of their places (a room's props are taken in from its last one); what concerns the
  // whole file comes after.
  std::vector<MaFindingRec> findings = MaCheckFindings();
  std::vector<std::string> files;
  for (const MaFindingRec& f : findings)
    if (std::find(files.begin(), files.end(), f.file) == files.end()) files.push_back(f.file);
  auto key = [&](const MaFindingRec& f) {
    auto file = std::find(files.begin(), files.end(), f.file) - files.begin();
    return std::make_tuple(file, f.place.kind == MaPlaceRec::kWhole, f.place.line,
                           f.place.column, f.place.offset);
  };
  std::stable_sort(findings.begin(), findings.end(),
                   [&](const MaFindingRec& a, const MaFindingRec& b) { return key(a) < key(b); });
  for (const MaFindingRec& f : findings) printLine(MaFindingLine(f));
  if (std::size_t more = MaCheckDropped())
    std::printf("%zu more findings are not shown\n", more);
  printLine("site: " + std::string(gSiteName.view()));
  std::printf("rooms: %d\nsounds: %zu\ngroups: %zu\nauthenticated users: %zu\nbans: %zu\n"
              "props: %zu\n",
              RMNumRooms, gSndList.size(), gGroups.size(), gAuthUsers.size(), gBanList.size(),
              gPmCache.props.size());
  printLine("listening: " + NwShownAddress(gBindAddress.view()) + " port " +
            std::to_string(gBindPort) + " (TCP and UDP)");
  if (gWeb.port == 0)
    std::printf("web: off\n");
  else
    printLine("web: " +
              NwShownAddress(gWeb.address.empty() ? gBindAddress.view() : gWeb.address.view()) +
              " port " + std::to_string(gWeb.port));
  printLine("site URL: " + MaSiteURLInForce() +
            (gSiteURL.empty() ? " (derived from the address and port)" : ""));
  std::size_t problems = MaCheckProblems();
  if (problems == 0)
    std::printf("no problems: a start would leave the site as it is\n");
  else
    std::printf("%zu problem%s: a start would not leave the site as it is\n", problems,
                problems == 1 ? "" : "s");
  std::fflush(stdout);
  return problems == 0 ? 0 : 1;
}
