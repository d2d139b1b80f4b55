#include "main.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "net/net.h"
#include "net/ping.h"
#include "palace/import.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "session/bans.h"
#include "session/dispatch.h"
#include "session/group_requests.h"
#include "site/config.h"
#include "users/users.h"
#include "wiring.h"

namespace {

constexpr char kUsage[] =
    "b - Binding address\np - Binding port (default 12000)\nl - Logfile path\nd - Debug logging\n"
    "c - Config file path\nf - No fork\nu - Maximum number of users\n";

// The text both rooms of a new site start from.
constexpr char kFirstRoomDesc[] = "<roomdesc background=plain.jpg>\r</roomddesc>\r";

struct Options {
  std::string configPath = "vorda.conf";
  std::string bindAddress;
  long port = 0;
  long maxUsers = 0;
  bool help = false;
};

Options maReadOptions(int argc, char** argv) {
  Options o;
  opterr = 1;
  optind = 1;
  int c;
  while (!o.help && (c = ::getopt(argc, argv, "b:l:dp:hfc:u:")) != -1) {
    switch (c) {
      case 'b': o.bindAddress = optarg; break;
      case 'p': o.port = std::strtol(optarg, nullptr, 10); break;
      case 'l': gLogFileName = optarg; break;
      case 'd': gDebugFlag = 1; break;
      case 'c': o.configPath = optarg; break;
      case 'f': gNoFork = 1; break;
      case 'u': o.maxUsers = std::strtol(optarg, nullptr, 10); break;
      case 'h': o.help = true; break;
      default: break;  // the option parser has reported it on standard error
    }
  }
  return o;
}

// One answer of the first-run dialogue: a line of at most 255 characters, line feed removed.
std::string maAsk(const char* prompt) {
  std::fputs(prompt, stdout);
  std::fflush(stdout);
  char line[256];
  if (!std::fgets(line, sizeof line, stdin)) return {};
  std::size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') line[--len] = 0;
  return std::string(line, len);
}

void maAddFirstRoom(std::int16_t id, std::uint32_t flags, const char* name, const char* file) {
  // A description file that cannot be created is skipped; the room is added all the same.
  SaveFileAtomic(std::string(gBasePath.view()) + file, kFirstRoomDesc, 0666);
  RmAddRoom(id, flags, 16, 512, 384, name, file, file, nullptr);
}

void maFirstRun() {
  std::fputs("\nThe Vorda Server first run\n\n", stdout);
  gSiteName = maAsk("Site name:");

  std::string base = maAsk("Media directory path (must already exist and be web accessable):");
  if (base.empty() || base.back() != '/') base += '/';
  gBasePath = base;
  gProfilePath = base + "index.html";
  gAvatarPath = base + "props/";
  if (::mkdir(gAvatarPath.c_str(), 0775) != 0) {
    int err = errno;
    std::printf("error %d creating prop directory\n", err);
    LogError(err, "creating prop directory");
  }

  maAddFirstRoom(100, RmFl_Gate, "gate", "gate.rmd");
  maAddFirstRoom(101, RmFl_Timeout | RmFl_Hidden | RmFl_Staff, "timeout", "timeout.rmd");

  std::string baseURL = "http://" + maAsk("Media directory URL http://");
  gBaseURL = baseURL;
  gAvatarURL = baseURL + "props/";
  gProfileURL = baseURL + "index.html";

  std::string site = maAsk("Site connection URL vorda://");
  if (!site.empty()) gSiteURL = "vorda://" + site;
  std::string img = maAsk("Directory listing icon URL http://");
  if (!img.empty()) gImgURL = "http://" + img;
  std::fflush(stdout);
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

// A configuration file that exists but cannot be read is moved aside before a new one is
// saved in its place, so the operator's rooms are never lost to a stray edit.
void maKeepUnreadableConfig() {
  struct stat st;
  if (::stat(gConfigFile.c_str(), &st) != 0) return;
  std::string kept = std::string(gConfigFile.view()) + ".bad";
  for (int n = 1; ::stat(kept.c_str(), &st) == 0; ++n)
    kept = std::string(gConfigFile.view()) + ".bad." + std::to_string(n);
  if (::rename(gConfigFile.c_str(), kept.c_str()) == 0)
    LogString(0, "main", "Unreadable configuration kept as %s", kept.c_str());
  else
    LogError(errno, "keeping unreadable configuration");
}

void maWritePidFile(pid_t pid) {
  if (gPidPath.empty()) return;
  int fd = ::open(gPidPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(pid));
  if (::write(fd, text, static_cast<std::size_t>(n)) < 0) { /* nothing to be done */ }
  ::close(fd);
}

// Double fork: the process that runs the loop is no session leader, so it can never regain a
// controlling terminal. Buffers are flushed first so no line is written twice.
void maDaemonize() {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return;  // cannot detach: keep serving in the foreground
  if (pid > 0) ::_exit(0);
  ::setsid();
  std::signal(SIGHUP, SIG_IGN);
  pid = ::fork();
  if (pid < 0) return;
  if (pid > 0) {
    maWritePidFile(pid);
    ::_exit(0);
  }
}

// SIGHUP wakes the loop through this pipe, so a rotation happens at once even when no client
// stirs: the wait itself resumes after a signal.
int gWakePipe[2] = {-1, -1};

void sighuphndlr(int) {
  LogRequestRotation();
  if (gWakePipe[1] >= 0) {
    int saved = errno;
    if (::write(gWakePipe[1], "h", 1) < 0) { /* a full pipe already wakes the loop */ }
    errno = saved;
  }
}

void maDrainWakePipe() {
  char buf[64];
  while (gWakePipe[0] >= 0 && ::read(gWakePipe[0], buf, sizeof buf) > 0) {
  }
}

// Every user holds a socket: take the whole descriptor allowance the system grants, not the
// small default soft limit.
void maRaiseDescriptorLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

// The TCP listener and the UDP socket on the same address and port.
int maStartNetwork() {
  maRaiseDescriptorLimit();
  NwInit();
  LogString(0, "main", "Network initialized");
  LogString(0, "main", "Bind Address %s %d", gBindAddress.c_str(), gBindPort);
  auto port = static_cast<std::uint16_t>(gBindPort);
  if (int err = NwListen(gBindAddress.c_str(), port)) return err;
  if (int err = NwUDPListen(gBindAddress.c_str(), port, nullptr, MaUDPRawRecv, 0)) return err;
  LogString(0, "main", "Listening socket established");
  return 0;
}

[[noreturn]] void maMainLoop() {
  if (gWakePipe[0] >= 0) NwAddReadChannel(gWakePipe[0]);
  for (;;) {
    // A user marked for removal goes at the next pass, once its last replies are written.
    NWIdle(UsRemovalsPending() ? 0 : kNwIdleWaitMs);
    maDrainWakePipe();
    LogRotateIfRequested();
    DrIdle();
    UsIdle();
  }
}

void maInstallSignals() {
  if (::pipe2(gWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) gWakePipe[0] = gWakePipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = sighuphndlr;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGHUP, &sa, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTTIN, SIGTTOU, SIGCHLD}) std::signal(sig, SIG_IGN);
}

}  // namespace

int MaMain(int argc, char** argv) {
  Options opt = maReadOptions(argc, argv);
  if (opt.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  MaConnectLayers();
  OpenLog();
  LogString(0, "main", "Server Start");
  LogString(0, "main", "%s", gSrvRev.c_str());
  LogString(0, "main", "Loading prop cache");
  if (int err = PmLoadCache()) return err;
  UsLoadBans();
  LogString(0, "main", "Loading groups");
  UsLoadGroups();

  gConfigFile = opt.configPath;
  std::signal(SIGCHLD, SIG_IGN);
  LogString(0, "main", "Loading configuration");
  if (MaParseConfig(gConfigFile.c_str()) != 0) {
    maKeepUnreadableConfig();
    LogString(0, "main", "No config files, searching for Palace server files");
    if (PlConvert() != 0) {
      LogString(0, "main", "No Palace files, first run setup");
      maFirstRun();
    }
    MaSaveConfig();
  }

  if (!opt.bindAddress.empty()) gBindAddress = opt.bindAddress;
  if (opt.port != 0) gBindPort = static_cast<std::uint16_t>(opt.port);
  if (opt.maxUsers != 0) gMaxCnctOveride = static_cast<std::uint16_t>(opt.maxUsers);

  maProfileRule();
  MaSaveConfig();

  if (!gNoFork) maDaemonize();
  maInstallSignals();

  if (gSiteURL.empty()) {
    char url[512];
    std::snprintf(url, sizeof url, "vorda://%s:%d/?%d", gBindAddress.c_str(), gBindPort, gBindPort);
    gSiteURL = url;
  }

  if (int err = maStartNetwork()) return err;
  if (!(gDirFlags & kDirFlagHidden)) DrUpdate();
  maMainLoop();
}
