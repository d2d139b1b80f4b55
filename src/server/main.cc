#include "main.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/check.h"
#include "core/clock.h"
#include "core/file_save.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "daemon.h"
#include "directory/directory.h"
#include "directory/profile.h"
#include "first_run.h"
#include "net/net.h"
#include "net/ping.h"
#include "palace/import.h"
#include "props/prop_cache.h"
#include "session/bans.h"
#include "session/dispatch.h"
#include "session/group_requests.h"
#include "session/media.h"
#include "site/config.h"
#include "site_check.h"
#include "users/users.h"
#include "wiring.h"

namespace {

constexpr char kUsage[] =
    "b - Binding address\np - Binding port (default 12000)\nl - Logfile path\nd - Debug logging\n"
    "c - Config file path\nf - No fork\nu - Maximum number of users\nw - Web port\n"
    "t - Check the configuration\n";
constexpr int kBadOptions = 2;

struct Options {
  std::string configPath = "vorda.conf";
  std::string bindAddress;
  long port = 0;
  long maxUsers = 0;
  long webPort = 0;
  bool help = false;
  bool check = false;  // -t: load the site as a start would, write nothing, report
  std::string error;  // why the command line will not do; empty when it will
};

// A whole decimal number from 0 to `max`, or -1.
long maNumber(const char* text, long max) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  bool whole = end != text && *end == 0 && errno == 0 && text[0] != '-' && text[0] != '+';
  return (whole && v >= 0 && v <= max) ? v : -1;
}

Options maReadOptions(int argc, char** argv) {
  Options o;
  opterr = 0;  // reported here, in one line, before the usage text
  optind = 1;
  int c;
  auto fail = [&o](std::string why) {
    if (o.error.empty()) o.error = std::move(why);
  };
  while (!o.help && o.error.empty() && (c = ::getopt(argc, argv, "b:l:dp:hfc:u:w:t")) != -1) {
    switch (c) {
      case 'b': o.bindAddress = optarg; break;
      case 'p':
        o.port = maNumber(optarg, 65535);
        if (o.port < 0)
          fail(std::string("-p wants a port from 0 to 65535, not \"") + optarg + "\"");
        break;
      case 'l': gLogFileName = optarg; break;
      case 'd': gDebugFlag = 1; break;
      case 'c': o.configPath = optarg; break;
      case 'f': gNoFork = 1; break;
      case 'u':
        o.maxUsers = maNumber(optarg, 65535);
        if (o.maxUsers < 0)
          fail(std::string("-u wants a number of users from 0 to 65535, not \"") + optarg + "\"");
        break;
      case 'w':
        o.webPort = maNumber(optarg, 65535);
        if (o.webPort < 0)
          fail(std::string("-w wants a port from 0 to 65535, not \"") + optarg + "\"");
        break;
      case 'h': o.help = true; break;
      case 't': o.check = true; break;
      default:
        if (std::strchr("blpcuw", optopt))
          fail(std::string("option -") + static_cast<char>(optopt) + " needs an argument");
        else
          fail(std::string("unknown option -") + static_cast<char>(optopt));
        break;
    }
  }
  if (!o.help && o.error.empty() && optind < argc)
    fail(std::string("unexpected argument \"") + argv[optind] + "\"");
  return o;
}

// Without a configured profile page, it goes to index.html of the media folder, or beside an
// index.html that is already there.
void maProfileRule() {
  if (!gProfileURL.empty()) return;
  std::string base(gBasePath.view()), baseURL(gBaseURL.view());
  gProfilePath = base + "index.html";
  int fd = ::open(gProfilePath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    gProfilePath = base + "vordaprofile.html";
    gProfileURL = baseURL + "vordaprofile.html";
  } else {
    gProfileURL = baseURL + "index.html";
  }
}

// Before a save replaces the configuration file, what it held is kept under a ".bad" name,
// so the operator's rooms are never lost: a file that could not be read is moved aside, a file
// whose rooms or elements were partly left out is copied.
void maKeepConfig(bool whole, const std::string& original) {
  std::string config(gConfigFile.view()), kept;
  int err = whole ? KeepAside(config, &kept) : KeepCopy(config, original, &kept);
  if (err != 0)
    MaStartFailed(1, "cannot keep a copy of %s before saving it (%s); it is left as it is",
                  config.c_str(), std::strerror(err));
  LogString(0, "main", "%s configuration kept as %s", whole ? "Unreadable" : "Original",
            kept.c_str());
}

// The configuration from its file, or a new one from a Palace server's files or the first-run
// dialogue. Start-up stops rather than replace a file it could not read when there is no
// terminal to set up a new site on, and a first run that was not answered creates nothing.
// A check reports what a start would do at each step instead of doing it. Whether the file
// was read.
bool maLoadConfig() {
  std::string config(gConfigFile.view());
  RemoveUnfinishedSaves(config);
  // Every start saves the configuration: find out now, before anything is asked or made.
  if (int err = CheckSavable(config)) {
    if (!gCheckOnly)
      MaStartFailed(1, "cannot write the configuration %s: %s", config.c_str(),
                    std::strerror(err));
    MaCheckProblem(config, {}, "cannot be saved in its folder (%s): a start stops",
                   std::strerror(err));
  }

  LogString(0, "main", "Loading configuration");
  int err = MaParseConfig(config.c_str());
  if (err == 0) {
    if (int skipped = MaConfigSkipped()) {
      LogString(0, "main", "%d rooms, elements or attributes of %s could not be read", skipped,
                config.c_str());
      MaCheckNote(config, {}, "a start saves the file without what is not read (%d in all) "
                  "and keeps the original as %s.bad", skipped, config.c_str());
      std::string original;
      if (!gCheckOnly && ReadWholeFile(config, original) == 0) maKeepConfig(false, original);
    }
    return true;
  }
  if (gCheckOnly) {
    MaCheckUnreadConfig(config, err);
    return false;
  }
  bool unreadable = err != ENOENT;
  if (unreadable && ::isatty(STDIN_FILENO) != 1)
    MaStartFailed(1, "cannot read the configuration %s (%s); it is left as it is and nothing "
                     "is set up in its place without a terminal to answer the first run",
                  config.c_str(), err > 0 ? std::strerror(err) : "see the log");
  LogString(0, "main", "No config files, searching for Palace server files");
  if (PlConvert() != 0) {
    LogString(0, "main", "No Palace files, first run setup");
    if (MaFirstRun() != 0) std::exit(1);
  }
  if (unreadable) maKeepConfig(true, {});
  if (MaSaveConfig() != 0) MaStartFailed(1, "cannot save the configuration %s", config.c_str());
  return false;
}

// A media or CGI folder the site may not use (missing, or the working folder or one that holds
// it) stays unused for the whole run: uploads, the purge and programs refuse it before each
// use, and the site serves all the same. The log says why once, here. Left empty, or "/" as
// an empty element reads back, the folder is simply off.
void maReportFolders() {
  const std::pair<const char*, std::string> folders[] = {
      {"media", std::string(gBasePath.view())}, {"CGI", std::string(gCGIPath.view())}};
  for (const auto& [what, folder] : folders) {
    if (folder.find_first_not_of('/') == std::string::npos) continue;
    if (const char* why = FolderRefusal(folder))
      LogString(0, "main", "The %s folder \"%s\" is not used: %s", what, folder.c_str(), why);
  }
}

// SIGHUP and SIGTERM wake the loop through this counter, so a rotation or an orderly end
// happens at once even when no client stirs: the wait itself resumes after a signal. One
// descriptor, where a pipe takes two.
int gWakeFd = -1;
volatile std::sig_atomic_t gStopRequested = 0;

void maWake() {
  if (gWakeFd >= 0) {
    int saved = errno;
    std::uint64_t one = 1;
    if (::write(gWakeFd, &one, sizeof one) < 0) { /* a full counter already wakes the loop */ }
    errno = saved;
  }
}

void sighuphndlr(int) {
  LogRequestRotation();
  maWake();
}

// The loop finishes its pass, writes what waits to be written and ends (maFinish).
void sigtermhndlr(int) {
  gStopRequested = 1;
  maWake();
}

void maDrainWake() {
  std::uint64_t count;
  if (gWakeFd >= 0 && ::read(gWakeFd, &count, sizeof count) < 0) { /* nothing was waiting */ }
}

// Every user holds a socket: take the whole descriptor allowance the system grants, not the
// small default soft limit.
void maRaiseDescriptorLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// The web listener, when a port is set, on its own address or the TCP one. A server built
// without it says so and serves TCP users all the same.
void maStartWeb() {
  if (gWeb.port == 0) return;
  const char* address = gWeb.address.empty() ? gBindAddress.c_str() : gWeb.address.c_str();
  int err = NwWebListen(address, gWeb.port);
  if (err == ENOSYS) {
    LogString(0, "main", "This server is built without the web listener; web port %d unused",
              gWeb.port);
    return;
  }
  if (err)
    MaStartFailed(err, "cannot listen for the web on %s port %d: %s", address, gWeb.port,
                  err > 0 ? std::strerror(err) : "unknown address");
  std::string folder = NwWebClientFolder();
  LogString(0, "main", "Web Address %s %d", NwShownAddress(address).c_str(), gWeb.port);
  if (folder.empty())
    LogString(0, "main", "No web client files found beside the program; set src of the web "
                         "element");
  else if (const char* why = FolderRefusal(folder))
    LogString(0, "main", "The web client folder \"%s\" is not used: %s", folder.c_str(), why);
  else
    LogString(0, "main", "Web client files from %s", folder.c_str());
}

// The metrics page has a listener of its own only where there is no web listener to serve it.
void maStartMetrics() {
  if (gMetrics.port == 0) return;
  if (gWeb.port != 0) {
    LogString(0, "main", "Metrics port %d unused: /metrics is on the web listener",
              gMetrics.port);
    return;
  }
  const char* address = gMetrics.address.empty() ? gBindAddress.c_str() : gMetrics.address.c_str();
  int err = NwMetricsListen(address, gMetrics.port);
  if (err == ENOSYS) {
    LogString(0, "main", "This server is built without the web listener; metrics port %d "
              "unused", gMetrics.port);
    return;
  }
  if (err)
    MaStartFailed(err, "cannot listen for metrics on %s port %d: %s", address, gMetrics.port,
                  err > 0 ? std::strerror(err) : "unknown address");
  LogString(0, "main", "Metrics Address %s %d", NwShownAddress(address).c_str(), gMetrics.port);
}

// The TCP listener and the UDP socket on the same address and port, the web listener and the
// metrics one; a failure ends start-up with its error number as the status.
void maStartNetwork() {
  maRaiseDescriptorLimit();
  NwInit();
  LogString(0, "main", "Network initialized");
  LogString(0, "main", "Bind Address %s %d", NwShownAddress(gBindAddress.view()).c_str(),
            gBindPort);
  auto port = static_cast<std::uint16_t>(gBindPort);
  const char* address = gBindAddress.c_str();
  if (int err = NwListen(address, port))
    MaStartFailed(err, "cannot listen on %s port %d: %s", address, port,
                  err > 0 ? std::strerror(err) : "unknown address");
  if (int err = NwUDPListen(address, port, nullptr, MaUDPRawRecv, 0))
    MaStartFailed(err, "cannot open the UDP socket on %s port %d: %s", address, port,
                  err > 0 ? std::strerror(err) : "unknown address");
  maStartWeb();
  maStartMetrics();
}

// How long the loop may wait for the network: not at all while a user marked for removal waits
// for its pass, and no longer than until a coalesced save is due (the configuration's, the prop
// index's). Now() counts whole seconds, so a save comes at most a second after its due second.
int maWaitMs() {
  if (UsRemovalsPending()) return 0;
  std::int64_t wait = kNwIdleWaitMs;
  for (std::int64_t due : {MaConfigSaveDue(), PmIndexDue()})
    if (due != 0) wait = std::min(wait, std::max<std::int64_t>(due - Now(), 0) * 1000);
  return static_cast<int>(wait);
}

// An orderly end (SIGTERM) writes what still waits to be written: the loose-prop changes of
// ordinary users, whose saves are coalesced, and the props stored in the last second. The exit
// status: 0, or 1 when something could not be written (the log says what).
int maFinish() {
  int status = 0;
  if (MaConfigSaveDue() != 0 && MaSaveConfig() != 0) status = 1;
  PmFlushIndex();
  LogString(0, "main", status == 0 ? "Server Stop" : "Server Stop; changes were not saved");
  return status;
}

int maMainLoop() {
  if (gWakeFd >= 0) NwAddReadChannel(gWakeFd);
  while (!gStopRequested) {
    // A user marked for removal goes at the next pass, once its last replies are written.
    NWIdle(maWaitMs());
    NwFlush();
    maDrainWake();
    LogRotateIfRequested();
    DrIdle();
    UsIdle();
    MaConfigIdle();
    PmIdle();
  }
  return maFinish();
}

void maInstallSignals() {
  gWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = sighuphndlr;
  ::sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = sigtermhndlr;
  ::sigaction(SIGTERM, &sa, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTTIN, SIGTTOU, SIGCHLD}) std::signal(sig, SIG_IGN);
  // What a CGI program leaves running when it ends becomes the server's child, reaped at once
  // like the program itself, whatever the system's first process does with orphans: its
  // process group then really disappears, which is how the gateway knows it has ended.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Loads the site in start-up's order: the prop cache, the ban list, the groups and
// authenticated users, the configuration; then the command line's overrides and the profile
// page rule. A check goes through the same steps, writing nothing, and is told what a start
// would change in a configuration file it read.
void maLoadSite(const Options& opt) {
  LogString(0, "main", "Loading prop cache");
  if (int err = PmLoadCache(); err && !gCheckOnly)
    MaStartFailed(err, "cannot read or create the prop cache index propcache.idx: %s",
                  std::strerror(err));
  UsLoadBans();
  LogString(0, "main", "Loading groups");
  UsLoadGroups();

  gConfigFile = opt.configPath;
  std::signal(SIGCHLD, SIG_IGN);
  bool read = maLoadConfig();
  PmCheckPropFolder();
  maReportFolders();
  usRemoveUnfinishedUploads();

  std::string loaded = gCheckOnly ? MaConfigText() : std::string();
  if (!opt.bindAddress.empty()) gBindAddress = opt.bindAddress;
  if (opt.port != 0) gBindPort = static_cast<std::uint16_t>(opt.port);
  if (opt.maxUsers != 0) gMaxCnctOveride = static_cast<std::uint16_t>(opt.maxUsers);
  if (opt.webPort != 0) gWeb.port = static_cast<std::uint16_t>(opt.webPort);
  maProfileRule();
  DrRemoveUnfinishedSaves();
  if (gCheckOnly && read) MaCheckStartSave(loaded);
}

}  // namespace

int MaMain(int argc, char** argv) {
  Options opt = maReadOptions(argc, argv);
  if (!opt.error.empty()) {
    std::fprintf(stderr, "vordad: %s\n%s", opt.error.c_str(), kUsage);
    return kBadOptions;
  }
  if (opt.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Every descriptor is one user fewer: none inherited from whoever started the server stays.
  ::close_range(3, ~0u, 0);
  MaConnectLayers();
  MtReset();  // the start the metrics page reports
  gCheckOnly = opt.check;
  OpenLog();
  LogString(0, "main", "Server Start");
  LogString(0, "main", "%s", gSrvRev.c_str());
  maLoadSite(opt);
  if (gCheckOnly) {
    MaCheckAfterLoading(!opt.bindAddress.empty());
    return MaCheckReport();
  }

  if (!gNoFork) MaDaemonize();
  maInstallSignals();

  maStartNetwork();
  // The overrides and the profile page become part of the file only once the site serves, so
  // a start that fails leaves the configuration as it was. A site URL nobody set is derived
  // anew at each start (MaSiteURLInForce) and never saved, so it follows the port.
  if (MaSaveConfig() != 0)
    MaStartFailed(1, "cannot save the configuration %s", gConfigFile.c_str());
  LogString(0, "main", "Listening socket established");
  MaStartReady();
  if (!(gDirFlags & kDirFlagHidden)) DrUpdate();
  return maMainLoop();
}
