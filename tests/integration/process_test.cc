// What only a real server process shows: usage, the first-run dialogue, daemon mode with its
// pid file, log rotation on SIGHUP, start-up failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kServer = VORDAD_SERVER_BIN;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ProcessTest : public ::testing::Test {
 protected:
  bool logHas(const std::string& part) { return Contains(dir.read("vorda.log"), part); }
  bool waitListening() {
    return WaitFor([&] { return logHas("Listening socket established"); });
  }
  TempDir dir;
};

TEST_F(ProcessTest, HelpPrintsUsageAndStartsNothing) {
  for (auto args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"-d", "-h", "-p", "1"}}) {
    ServerProcess p(kServer, args, dir.path());
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(dir.read("stdout.txt"),
              "b - Binding address\np - Binding port (default 12000)\nl - Logfile path\n"
              "d - Debug logging\nc - Config file path\nf - No fork\nu - Maximum number of users\n");
    EXPECT_FALSE(dir.exists("vorda.log"));
    EXPECT_FALSE(dir.exists("vorda.conf"));
  }
}

TEST_F(ProcessTest, FirstRunDialogueCreatesTheSite) {
  std::filesystem::create_directory(dir.file("media"));
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path(),
                  "My Site\nmedia\nexample.com/media/\n\nexample.com/icon.png\n");
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");

  std::string out = dir.read("stdout.txt");
  EXPECT_TRUE(Contains(out,
                       "\nThe Vorda Server first run\n\nSite name:Media directory path (must already "
                       "exist and be web accessable):Media directory URL http://Site connection URL "
                       "vorda://Directory listing icon URL http://"))
      << out;
  EXPECT_TRUE(logHas("No Palace files, first run setup"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("media/props")));
  EXPECT_EQ(dir.read("media/gate.rmd"), "<roomdesc background=plain.jpg>\r</roomddesc>\r");
  EXPECT_EQ(dir.read("media/timeout.rmd"), "<roomdesc background=plain.jpg>\r</roomddesc>\r");

  std::string conf = dir.read("vorda.conf");
  EXPECT_TRUE(Contains(conf, ">My Site</sitename>\n")) << conf;
  EXPECT_TRUE(Contains(conf, "port=" + std::to_string(port))) << conf;
  EXPECT_TRUE(Contains(conf, "<baseurl src=media/>http://example.com/media/</baseurl>\n")) << conf;
  EXPECT_TRUE(Contains(conf, "<propurl src=media/props/>http://example.com/media/props/</propurl>\n"));
  // The dialogue sets the profile page itself, so the profile rule leaves it alone.
  EXPECT_TRUE(Contains(conf, "<profileurl src=media/index.html>http://example.com/media/index.html"));
  EXPECT_TRUE(Contains(conf, "<siteimg>http://example.com/icon.png</siteimg>\n"));
  EXPECT_TRUE(Contains(conf, "<room id=100 name=\"gate\" gate desc=gate.rmd src=gate.rmd>")) << conf;
  EXPECT_TRUE(Contains(conf, "<room id=101 name=\"timeout\" timeout hidden staff desc=timeout.rmd "
                             "src=timeout.rmd>"))
      << conf;
  // Lines logged with -f are echoed on standard output too.
  EXPECT_TRUE(Contains(dir.read("stdout.txt"), "Listening socket established"));
}

TEST_F(ProcessTest, MissingPropFolderParentIsReportedAndTheDialogueGoesOn) {
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path(),
                  "Site\nno/such/folder/\nexample.com/\n\n\n");
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  EXPECT_TRUE(Contains(dir.read("stdout.txt"), "error 2 creating prop directory\n"));
  EXPECT_TRUE(logHas("Error 2 (No such file or directory) creating prop directory"));
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<room id=100 name=\"gate\""));
}

TEST_F(ProcessTest, UnreadableConfigurationIsKeptAsideBeforeTheFirstRun) {
  std::filesystem::create_directory(dir.file("media"));
  const std::string broken = "<sitename>Old Site</sitename>\n<room id=7 name=\"Kept\"";
  dir.write("vorda.conf", broken);
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path(),
                  "New Site\nmedia\nexample.com/\n\n\n");
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  EXPECT_EQ(dir.read("vorda.conf.bad"), broken);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), ">New Site</sitename>"));
  EXPECT_TRUE(logHas("Unreadable configuration kept as vorda.conf.bad"));
}

TEST_F(ProcessTest, ProfilePageGoesBesideAnExistingIndexPage) {
  std::filesystem::create_directory(dir.file("media"));
  dir.write("media/index.html", "<html></html>");
  dir.write("vorda.conf",
            "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
            "<baseurl src=media/>http://example.com/</baseurl>\n");
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  std::string conf = dir.read("vorda.conf");
  EXPECT_TRUE(Contains(conf, "<profileurl src=media/vordaprofile.html>"
                             "http://example.com/vordaprofile.html</profileurl>"))
      << conf;
  EXPECT_TRUE(Contains(conf, "port=" + std::to_string(port))) << conf;
}

TEST_F(ProcessTest, DaemonWritesThePidOfTheProcessRunningTheLoop) {
  int port = FreeLoopbackPort();
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=" + std::to_string(port) +
                              ">Site</sitename>\n<pidfile>run.pid</pidfile>\n");
  ServerProcess p(kServer, {}, dir.path());
  EXPECT_EQ(p.wait(), 0);  // the first parent leaves at once
  ASSERT_TRUE(WaitFor([&] { return Contains(dir.read("run.pid"), "\n"); }));
  ASSERT_TRUE(waitListening());
  std::string text = dir.read("run.pid");
  pid_t pid = std::stoi(text);
  EXPECT_EQ(text, std::to_string(pid) + "\n");
  EXPECT_TRUE(ProcessAlive(pid));
  // It keeps its working folder, and it is the one that holds the listening socket.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd"),
            std::filesystem::path(dir.path()));
  EXPECT_NE(::getsid(pid), pid);  // not a session leader: it cannot regain a terminal
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
}

TEST_F(ProcessTest, SighupRotatesTheLogAtOnce) {
  dir.write("vorda.log.1", "older");
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening());
  p.signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return dir.exists("vorda.log.2"); }));
  EXPECT_TRUE(Contains(dir.read("vorda.log.2"), "Server Start"));
  EXPECT_EQ(dir.read("vorda.log.1"), "older");
  EXPECT_TRUE(dir.exists("vorda.log"));
  p.signal(SIGINT);  // ignored
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ProcessAlive(p.pid()));
}

TEST_F(ProcessTest, ConnectionDroppedForBadDataClosesWithoutWaitingForOtherTraffic) {
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const char garbage[17] = "\x07not a message!";  // a salt, then a block that frames nothing
  ASSERT_EQ(::send(fd, garbage, sizeof garbage, 0), static_cast<ssize_t>(sizeof garbage));
  // The loop waits up to a minute for traffic; a marked user must not wait that long.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_TRUE(n == 0 || errno == ECONNRESET) << "still open after 10 s";
  ::close(fd);
}

TEST_F(ProcessTest, PortInUseEndsStartUpWithAnError) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  ServerProcess p(kServer, {"-f", "-p", std::to_string(ntohs(a.sin_port))}, dir.path());
  int status = p.wait();
  EXPECT_GT(status, 0);
  EXPECT_TRUE(logHas("Unable to establish listening socket"));
  ::close(busy);
}

TEST_F(ProcessTest, UnopenableLogEndsWithStatusOne) {
  ServerProcess p(kServer, {"-f", "-l", "no/such/folder/vorda.log"}, dir.path());
  EXPECT_EQ(p.wait(), 1);
}

}  // namespace
