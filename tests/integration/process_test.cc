// What only a real server process shows: usage, the first-run dialogue, daemon mode with its
// pid file, log rotation on SIGHUP, the orderly end on SIGTERM, start-up failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/transport.h"
#include "common/prop_records.h"
#include "common/protocol.h"
#include "common/room_records.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/web_peer.h"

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
              "d - Debug logging\nc - Config file path\nf - No fork\nu - Maximum number of users\n"
              "w - Web port\nt - Check the configuration\n");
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

// Answers from a file or a pipe that will not do end the first run before anything is made:
// no configuration, no prop folder, no room files, least of all in the filesystem root or
// among the site's own files. The site works in a folder of the test's own, so even a faulty
// first run that took ".." would stay inside it.
TEST_F(ProcessTest, FirstRunFromAPipeStopsAtAnAnswerThatWillNotDo) {
  struct Case {
    const char* input;
    const char* message;
  } cases[] = {
      {"", "standard input ended before the first-run questions were answered"},
      {"My Site\n", "standard input ended before"},
      {"\nmedia\nexample.com/\n\n\n", "the site needs a name"},
      {"Site\n\nexample.com/\n\n\n", "the media folder is needed"},
      {"Site\nno/such/folder/\nexample.com/\n\n\n", "must be an existing folder"},
      {"Site\n/\nexample.com/\n\n\n", "may not be the filesystem root"},
      {"Site\n//\nexample.com/\n\n\n", "may not be the filesystem root"},
      {"Site</sitename>\nmedia\nexample.com/\n\n\n", "may not contain \"</\""},
      {"Site\n.\nexample.com/\n\n\n", "may not be the working folder or a folder that holds it"},
      {"Site\nmedia/..\nexample.com/\n\n\n", "may not be the working folder"},
      {"Site\n..\nexample.com/\n\n\n", "may not be the working folder or a folder that holds it"},
  };
  for (const Case& c : cases) {
    TempDir site;
    std::filesystem::create_directories(site.file("work/media"));
    ServerProcess p(kServer, {"-f", "-p", std::to_string(FreeLoopbackPort())},
                    site.file("work"), c.input);
    EXPECT_EQ(p.wait(), 1) << c.input;
    std::string err = site.read("work/stderr.txt");
    EXPECT_TRUE(Contains(err, c.message)) << c.input << ": " << err;
    EXPECT_TRUE(Contains(err, "nothing was created")) << err;
    EXPECT_FALSE(site.exists("work/vorda.conf")) << c.input;
    for (const char* made : {"work/media/props", "work/props", "props", "work/media/gate.rmd",
                             "work/gate.rmd", "gate.rmd"})
      EXPECT_FALSE(site.exists(made)) << c.input << ": " << made;
  }
}

// On a terminal the operator is told what is wrong and asked again.
TEST_F(ProcessTest, FirstRunOnATerminalAsksAgain) {
  std::filesystem::create_directory(dir.file("media"));
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path(),
                  "\nMy Site\nnowhere\n/\n.\nmedia\nexample.com/\n\n\n",
                  ServerProcess::Input::Terminal);
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log") << dir.read("stderr.txt");
  std::string err = dir.read("stderr.txt");
  EXPECT_TRUE(Contains(err, "the site needs a name\n")) << err;
  EXPECT_TRUE(Contains(err, "the media folder must be an existing folder\n")) << err;
  EXPECT_TRUE(Contains(err, "the media folder may not be the filesystem root\n")) << err;
  EXPECT_TRUE(Contains(err, "the media folder may not be the working folder or a folder that "
                            "holds it\n"))
      << err;
  std::string out = dir.read("stdout.txt");
  EXPECT_TRUE(Contains(out, "Site name:Site name:Media directory path")) << out;
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), ">My Site</sitename>"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("media/props")));
}

TEST_F(ProcessTest, UnreadableConfigurationIsKeptAsideBeforeAFirstRunOnATerminal) {
  std::filesystem::create_directory(dir.file("media"));
  const std::string broken = "<sitename>Old Site</sitename>\n<room id=7 name=\"Kept\"";
  dir.write("vorda.conf", broken);
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path(),
                  "New Site\nmedia\nexample.com/\n\n\n", ServerProcess::Input::Terminal);
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  EXPECT_EQ(dir.read("vorda.conf.bad"), broken);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), ">New Site</sitename>"));
  EXPECT_TRUE(logHas("Unreadable configuration kept as vorda.conf.bad"));
}

// Without a terminal nobody can set up a new site, so a configuration that cannot be read
// stops start-up and stays where it is, whatever standard input holds.
TEST_F(ProcessTest, UnreadableConfigurationWithoutATerminalStopsStartUp) {
  std::filesystem::create_directory(dir.file("media"));
  const std::string files[] = {
      "<sitename address=127.0.0.1>Old</sitename>\n<room id=7 name=\"Kept\"",  // cut short
      std::string("\x89PNG\r\n\x1a\n\0\0", 10),                                  // not text
      "   \n\n",                                                                   // no elements
  };
  for (const std::string& broken : files) {
    dir.write("vorda.conf", broken);
    ServerProcess p(kServer, {"-f", "-p", std::to_string(FreeLoopbackPort())}, dir.path(),
                    "New Site\nmedia\nexample.com/\n\n\n");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_TRUE(Contains(dir.read("stderr.txt"), "cannot read the configuration vorda.conf"))
        << dir.read("stderr.txt");
    EXPECT_EQ(dir.read("vorda.conf"), broken);
    EXPECT_FALSE(dir.exists("vorda.conf.bad"));
    EXPECT_FALSE(dir.exists("media/gate.rmd"));
  }
}

// Rooms and elements the reader could not take in would be gone from the next save: the
// original is kept first.
TEST_F(ProcessTest, AConfigurationReadInPartIsCopiedBeforeItIsSaved) {
  int port = FreeLoopbackPort();
  const std::string original =
      "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
      "<room id=100 name=\"Hall\" gate desc=a src=a></room>\n"
      "<room id=100 name=\"Twin\" desc=b src=b></room>\n"
      "<future>thing</future>\n";
  dir.write("vorda.conf", original);
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  EXPECT_EQ(dir.read("vorda.conf.bad"), original);
  EXPECT_TRUE(logHas("2 rooms, elements or attributes of vorda.conf could not be read"));
  EXPECT_TRUE(logHas("Original configuration kept as vorda.conf.bad"));
  EXPECT_FALSE(Contains(dir.read("vorda.conf"), "Twin"));
}

TEST_F(ProcessTest, AConfigurationThatCannotBeWrittenStopsStartUpBeforeTheFirstRun) {
  ServerProcess p(kServer, {"-f", "-c", "no/such/folder/vorda.conf"}, dir.path(),
                  "Site\nmedia\n\n\n\n");
  EXPECT_EQ(p.wait(), 1);
  EXPECT_TRUE(Contains(dir.read("stderr.txt"),
                       "cannot write the configuration no/such/folder/vorda.conf: No such file"))
      << dir.read("stderr.txt");
  EXPECT_FALSE(Contains(dir.read("stdout.txt"), "Site name:"));
}

TEST_F(ProcessTest, UnfinishedSavesOfAKilledServerAreRemoved) {
  int port = FreeLoopbackPort();
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  dir.write("vorda.conf.tmp999999999", "half a sav");  // no process has so large an id
  dir.write("groups.tmp999999999", "half");
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening());
  EXPECT_FALSE(dir.exists("vorda.conf.tmp999999999"));
  EXPECT_FALSE(dir.exists("groups.tmp999999999"));
  EXPECT_TRUE(logHas("Removed unfinished save vorda.conf.tmp999999999"));
}

// A killed server's process id comes round again (a service often gets the same one at each
// boot): what its saves left under that id is a leftover too, and does not stop the start.
TEST_F(ProcessTest, UnfinishedSavesUnderTheServersOwnIdAreRemoved) {
  int port = FreeLoopbackPort();
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  ServerProcess p("/bin/sh",
                  {"-c", "printf half > vorda.conf.tmp$$ && printf half > passwds.tmp$$ && "
                         "exec \"$0\" -f -p " + std::to_string(port),
                   kServer},
                  dir.path());
  ASSERT_TRUE(waitListening()) << dir.read("stderr.txt");
  std::string own = std::to_string(p.pid());
  EXPECT_FALSE(dir.exists("vorda.conf.tmp" + own));
  EXPECT_FALSE(dir.exists("passwds.tmp" + own));
  EXPECT_TRUE(logHas("Removed unfinished save vorda.conf.tmp" + own));
}

// A configuration whose media, prop or CGI folder is the working folder or holds it: the site
// serves without them (no upload, purge, prop or program can reach its own files), and the log
// says why for each.
TEST_F(ProcessTest, ConfiguredFoldersHoldingTheWorkingFolderAreNotUsed) {
  std::filesystem::create_directory(dir.file("work"));
  dir.write("work/vorda.conf",
            "<sitename address=127.0.0.1 port=1>Site</sitename>\n<propurl src=..>p</propurl>\n"
            "<baseurl src=.>m</baseurl>\n<cgipath>./</cgipath>\n");
  ServerProcess p(kServer, {"-f", "-p", std::to_string(FreeLoopbackPort())}, dir.file("work"));
  auto log = [&] { return dir.read("work/vorda.log"); };
  ASSERT_TRUE(WaitFor([&] { return Contains(log(), "Listening socket established"); })) << log();
  const char* lines[] = {
      "The prop folder \"../\" is not used (it holds the working folder, where the site's own "
      "files are)",
      "The media folder \"./\" is not used: it is the working folder, where the site's own files "
      "are",
      "The CGI folder \"./\" is not used: it is the working folder, where the site's own files "
      "are",
  };
  for (const char* line : lines) EXPECT_TRUE(Contains(log(), line)) << line << "\n" << log();
}

TEST_F(ProcessTest, BadOptionsAreRefusedWithTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {"-x"}, {"-p"}, {"-f", "-p", "abc"}, {"-p", "70000"}, {"-p", "-1"}, {"-u", "12x"},
      {"-u", "65536"}, {"-f", "stray"}, {"-w", "70000"}, {"-w"},
  };
  for (const auto& args : cases) {
    ServerProcess p(kServer, args, dir.path());
    EXPECT_EQ(p.wait(), 2) << args[0];
    std::string err = dir.read("stderr.txt");
    EXPECT_EQ(err.substr(0, 8), "vordad: ") << err;
    EXPECT_TRUE(Contains(err, "\nb - Binding address\n")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 10) << err;  // one line, then usage
    EXPECT_FALSE(dir.exists("vorda.log"));
  }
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
  EXPECT_EQ(p.wait(), 0);  // the first parent leaves once the site serves
  ASSERT_TRUE(logHas("Listening socket established"));
  ASSERT_TRUE(dir.exists("run.pid"));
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

// SIGTERM ends the site in order: the loop writes the loose-prop changes that wait for their
// coalesced save, logs its end and exits with 0.
TEST_F(ProcessTest, SigtermSavesWhatWaitsAndEndsWithZero) {
  std::filesystem::create_directory(dir.file("props"));
  dir.write("vorda.conf",
            "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
            "<propurl src=props/>http://127.0.0.1/props/</propurl>\n"
            "<room id=100 name=\"Hall\" gate desc= src=>\n"
            "\t<prop horz=1 vert=1 id=#7B3D15C97B3D15C97B3D15C97B3D15C97B3D15C9></prop>\n</room>\n");
  int port = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening());
  VordaClient c;
  ASSERT_EQ(c.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  c.LogOn(VordaClient::Identity("Mover", 7));
  auto heard = [&](std::uint32_t code) {
    return WaitFor([&] {
      c.PollWait(10);
      return std::any_of(c.inbox().begin(), c.inbox().end(),
                         [&](const ClMessage& m) { return m.code == code; });
    });
  };
  ASSERT_TRUE(heard(Msg_UAre));
  auto sent = std::chrono::steady_clock::now();
  c.SendRecord(Msg_MLPr, PrCl_MvLoosePrpRec{PrPropID{}, 0, 55, 66});  // the prop lying there
  // A new prop worn, its data asked for and given: its index entry waits a moment too.
  PrPropDescRec worn;
  worn.propID.setWord(0, 0x5EED);
  c.SendRecord(Msg_Plst, PrPropLstRec{{worn}});
  ASSERT_TRUE(heard(Msg_RPrp));
  c.SendRecord(Msg_PDta, PrCl_PropRec{worn, "picture"});
  ASSERT_TRUE(heard(Msg_PAvl));
  // Each save is due a second or two after its change: within the first second it still waits.
  bool saved = Contains(dir.read("vorda.conf"), "horz=55 vert=66");
  bool indexed = dir.read("propcache.idx").substr(0, 4) != std::string(4, '\0');
  if (std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(900)) {
    EXPECT_FALSE(saved) << "an ordinary user's move was saved at once";
    EXPECT_FALSE(indexed) << "the prop's index entry was counted at once";
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<prop horz=55 vert=66 ")) << dir.read("vorda.conf");
  std::string index = dir.read("propcache.idx");
  ASSERT_GE(index.size(), 4u + 92u);
  EXPECT_EQ(index.substr(0, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(dir.read("props/" + std::string(index.c_str() + 4 + 24)), "picture");
  EXPECT_TRUE(logHas("Server Stop"));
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

// A start that fails says so, in the foreground and as a daemon alike: the failure's status
// and message reach the operator, no pid file names a dead process, and the configuration
// keeps its port.
TEST_F(ProcessTest, PortInUseEndsStartUpWithAnErrorAndChangesNothing) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string conf =
      "<sitename address=127.0.0.1 port=1>Site</sitename>\n<pidfile>run.pid</pidfile>\n";
  for (bool foreground : {true, false}) {
    dir.write("vorda.conf", conf);
    std::vector<std::string> args = {"-p", std::to_string(ntohs(a.sin_port))};
    if (foreground) args.push_back("-f");
    ServerProcess p(kServer, args, dir.path());
    EXPECT_EQ(p.wait(), EADDRINUSE) << foreground;
    EXPECT_TRUE(Contains(dir.read("stderr.txt"), "vordad: cannot listen on 127.0.0.1 port " +
                                                     std::to_string(ntohs(a.sin_port)) +
                                                     ": Address already in use\n"))
        << dir.read("stderr.txt");
    EXPECT_TRUE(logHas("Unable to establish listening socket"));
    EXPECT_FALSE(dir.exists("run.pid"));
    EXPECT_EQ(dir.read("vorda.conf"), conf);
  }
  ::close(busy);
}

// The web port from -w: one that is taken ends start-up as a taken TCP port does; a free one
// serves and becomes part of the configuration.
TEST_F(ProcessTest, WebPortFromTheCommandLine) {
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  ASSERT_EQ(::getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string taken = std::to_string(ntohs(a.sin_port));
  std::filesystem::create_directory(dir.file("media"));
  dir.write("media/note.txt", "hello");
  const std::string conf = "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
                           "<baseurl src=media/>/media/</baseurl>\n";
  dir.write("vorda.conf", conf);
  std::string port = std::to_string(FreeLoopbackPort());
  {
    ServerProcess p(kServer, {"-f", "-p", port, "-w", taken}, dir.path());
    EXPECT_EQ(p.wait(), EADDRINUSE);
    EXPECT_TRUE(Contains(dir.read("stderr.txt"), "vordad: cannot listen for the web on "
                                                 "127.0.0.1 port " + taken +
                                                 ": Address already in use\n"))
        << dir.read("stderr.txt");
    EXPECT_EQ(dir.read("vorda.conf"), conf);
  }
  ::close(busy);

  int web = FreeLoopbackPort();
  ServerProcess p(kServer, {"-f", "-p", port, "-w", std::to_string(web)}, dir.path());
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  WebPeer peer;
  ASSERT_EQ(peer.Connect(static_cast<std::uint16_t>(web)), 0);
  peer.Send(HttpRequest("GET", "/media/note.txt"));
  std::optional<HttpReply> reply;
  EXPECT_TRUE(WaitFor([&] {
    peer.PollWait(10);
    return (reply = ParseHttpReply(peer.received())).has_value();
  }));
  EXPECT_EQ(reply.value_or(HttpReply{}).body, "hello");
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<web port=" + std::to_string(web) + "></web>\n"))
      << dir.read("vorda.conf");
}

// Without a web port, the metrics element's port serves /metrics and nothing else; a user who
// logs on shows there, and the element stays in the configuration.
TEST_F(ProcessTest, MetricsOnAPortOfTheirOwnWithoutAWebListener) {
  int port = FreeLoopbackPort(), metrics = FreeLoopbackPort();
  const std::string element = "<metrics port=" + std::to_string(metrics) + "></metrics>\n";
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n"
                          "<room id=100 name=\"Hall\" gate desc= src=></room>\n" + element);
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening()) << dir.read("vorda.log");
  EXPECT_TRUE(logHas("Metrics Address 127.0.0.1 " + std::to_string(metrics)));
  auto get = [&](const std::string& path) {
    WebPeer peer;
    EXPECT_EQ(peer.Connect(static_cast<std::uint16_t>(metrics)), 0);
    peer.Send(HttpRequest("GET", path));
    std::optional<HttpReply> reply;
    WaitFor([&] {
      peer.PollWait(10);
      return (reply = ParseHttpReply(peer.received(), false, peer.closed())).has_value() ||
             peer.closed();
    });
    return reply.value_or(HttpReply{});
  };
  VordaClient c;
  ASSERT_EQ(c.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  c.LogOn(VordaClient::Identity("Counted", 7));
  ASSERT_TRUE(WaitFor([&] {
    c.PollWait(10);
    return std::any_of(c.inbox().begin(), c.inbox().end(),
                       [](const ClMessage& m) { return m.code == Msg_SvCp; });
  }));
  HttpReply page = get("/metrics");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(Contains(page.body, "\nvordad_users_logged_on 1\n")) << page.body;
  EXPECT_TRUE(Contains(page.body, "\nvordad_rooms 1\n"));
  EXPECT_TRUE(Contains(page.body, "\nvordad_messages_received_total{kind=\"Idn2\"} 1\n"));
  for (const char* other : {"/", "/ws", "/index.html"}) EXPECT_EQ(get(other).status, 404) << other;
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), element)) << dir.read("vorda.conf");
}

// What was queued for a connection before it is closed is delivered, then the stream ends in
// order: a refused client that reads late still learns why, and never sees a reset.
TEST_F(ProcessTest, ARefusalReadLateArrivesWholeBeforeAnOrderlyEnd) {
  int port = FreeLoopbackPort();
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1 private>Site</sitename>\n");
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(waitListening());
  ClientTransport link;
  ASSERT_EQ(link.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  ASSERT_TRUE(WaitFor([&] { return link.PollWait(10) == 0 && link.connected(); }));
  std::string logOn = PrBuildMessage(Msg_Idn2, PrEncode(VordaClient::Identity("Late", 7)), false);
  ASSERT_EQ(link.Send(logOn.data(), logOn.size()), 0);
  ASSERT_EQ(link.Poll(), 0);  // sends it; nothing has come back yet
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(WaitFor([&] { return link.PollWait(10) != 0 || link.closed(); }));
  EXPECT_EQ(link.error(), 0) << "the stream ended with a reset";
  std::string got = link.Take();
  std::vector<std::string> codes;
  PrSv_KillMsgRec kill;
  for (std::size_t at = 0; at + PrHeaderRec::kSize <= got.size();) {
    PrHeaderRec h;
    PrDecode(got.substr(at, PrHeaderRec::kSize), h);
    if (h.Length < PrHeaderRec::kSize || at + h.Length > got.size()) break;
    codes.push_back(PrCodeText(h.Msg));
    if (h.Msg == Msg_Kill) PrDecode(got.substr(at + PrHeaderRec::kSize), kill);
    at += h.Length;
  }
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "Kill");
  EXPECT_EQ(kill.why, 5);  // no password given
}

// Every descriptor the server holds for itself is one user fewer: it keeps a handful of its
// own and none that whoever started it left open.
TEST_F(ProcessTest, TheServerHoldsFewDescriptorsOfItsOwn) {
  int port = FreeLoopbackPort();
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Site</sitename>\n");
  dir.write("inherited.txt", "");
  int leaked = ::open(dir.file("inherited.txt").c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaked, 0);
  ServerProcess p(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ::close(leaked);
  ASSERT_TRUE(waitListening());
  // Start-up may still hold a file for a moment (a save), so look again until a listing is
  // whole and within the bound, for at most a second.
  std::vector<std::string> targets;
  for (int look = 0; look < 50; ++look) {
    targets.clear();
    bool whole = true;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid()) +
                                                             "/fd")) {
      std::error_code gone;
      std::filesystem::path target = std::filesystem::read_symlink(e.path(), gone);
      if (gone)
        whole = false;
      else
        targets.push_back(target.string());
    }
    if (whole && targets.size() <= 9) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Standard streams, log, wait set, wake-up counter, TCP and UDP sockets (and, after the
  // first connection, one reserve).
  EXPECT_LE(targets.size(), 9u);
  for (const std::string& t : targets) EXPECT_EQ(t.find("inherited.txt"), std::string::npos);
}

TEST_F(ProcessTest, UnopenableLogEndsWithStatusOne) {
  ServerProcess p(kServer, {"-f", "-l", "no/such/folder/vorda.log"}, dir.path());
  EXPECT_EQ(p.wait(), 1);
}

}  // namespace
