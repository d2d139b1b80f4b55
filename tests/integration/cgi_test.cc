// The CGI gateway through real clients: small shell scripts in a temporary CGI folder run for
// "Post" requests; their environment, input and output, the pieces and the end marker, the
// failures and refusals, a client that leaves, a program that reads slowly, and runaways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/cgi_records.h"
#include "core/limits.h"
#include "core/settings.h"
#include "session/cgi.h"
#include "support/server_fixture.h"

namespace {

using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class CgiTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    // As start-up sets them: finished programs are reaped by the system, and a program
    // that closes its input cannot end the server.
    oldChld_ = std::signal(SIGCHLD, SIG_IGN);
    oldPipe_ = std::signal(SIGPIPE, SIG_IGN);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // orphans of programs are reaped here too
    std::filesystem::create_directory(dir.file("cgi-bin"));
    gCGIPath = "cgi-bin/";
    Start(HaveIPv6Loopback() ? "::" : "127.0.0.1");  // "::" takes IPv4 users too
  }
  void TearDown() override {
    ServerFixture::TearDown();  // the site reset kills what still runs
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::signal(SIGCHLD, oldChld_);
    std::signal(SIGPIPE, oldPipe_);
  }

  // A shell script in the CGI folder.
  void Script(const std::string& name, const std::string& body) {
    std::string path = dir.file("cgi-bin/" + name);
    dir.write("cgi-bin/" + name, "#!/bin/sh\n" + body + "\n");
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // A named pipe in the CGI folder: a script reading it waits until the test opens it.
  void Gate(const std::string& name) {
    ASSERT_EQ(::mkfifo(dir.file("cgi-bin/" + name).c_str(), 0600), 0);
  }
  // Opens the gate once its reader waits, writes `bytes` through it and closes it.
  void Open(const std::string& name, const std::string& bytes = {}) {
    std::string path = dir.file("cgi-bin/" + name);
    int fd = -1;
    // Without a reader yet, opening fails at once instead of waiting.
    auto opened = [&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; };
    ASSERT_TRUE(PumpUntil(opened));
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // The process id a script wrote to a file of the CGI folder.
  pid_t PidIn(const std::string& name) {
    EXPECT_TRUE(PumpUntil([&] { return dir.read("cgi-bin/" + name).find('\n') != std::string::npos; }));
    return static_cast<pid_t>(std::atol(dir.read("cgi-bin/" + name).c_str()));
  }
  // Whether the process is gone for good (no zombie left either).
  bool Reaped(pid_t pid) {
    return PumpUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
  }

  static void Post(VordaClient& c, const std::string& name, const std::string& form = {},
                   std::uint8_t tag = 7) {
    PrCl_PostRec req;
    req.cgiName = name;
    std::uint8_t ident[4] = {tag, 0x00, 0xFE, 0x80};  // a zero and high bits: copied raw
    std::copy(std::begin(ident), std::end(ident), req.ident);
    req.post = form;
    c.SendRecord(Msg_Post, req);
  }

  static std::size_t EndMarkers(const VordaClient& c) {
    std::size_t n = 0;
    for (const ClMessage& m : c.inbox()) {
      PrSv_PostRec r;
      if (m.code == Msg_Post && PrDecode(m.payload, r) && r.post.empty()) ++n;
    }
    return n;
  }
  static bool Ended(const VordaClient& c) { return EndMarkers(c) > 0; }

  // Pumps until the client holds an end marker; the "Post" replies up to it, decoded.
  std::vector<PrSv_PostRec> Replies(VordaClient& c) {
    EXPECT_TRUE(PumpUntil([&] { return Ended(c); })) << "no end marker";
    std::vector<PrSv_PostRec> out;
    while (c.HasMessage()) {
      ClMessage m = c.Pop();
      if (m.code != Msg_Post) continue;
      EXPECT_TRUE(PrDecode(m.payload, out.emplace_back()));
      if (out.back().post.empty()) break;
    }
    return out;
  }
  // The texts of the replies, the end marker's empty one last.
  static Strings Texts(const std::vector<PrSv_PostRec>& replies) {
    Strings out;
    for (const PrSv_PostRec& r : replies) out.push_back(r.post);
    return out;
  }
  static std::string Output(const std::vector<PrSv_PostRec>& replies) {
    std::string out;
    for (const PrSv_PostRec& r : replies) out += r.post;
    return out;
  }

 private:
  using Handler = void (*)(int);
  Handler oldChld_ = SIG_DFL, oldPipe_ = SIG_DFL;
};

}  // namespace

// The program's whole environment is the CGI variables in order and a search path: nothing of
// the server's own, least of all a REMOTE_USER for a user who did not authenticate.
TEST_F(CgiTest, EnvironmentHoldsOnlyTheCgiVariablesAndASearchPath) {
  // The program is the system's env, which prints its environment in its order.
  std::filesystem::create_symlink("/usr/bin/env", dir.file("cgi-bin/env"));
  struct Case {
    const char* label;
    bool authed;
    const char* bindAddress;
    const char* from;  // the client's address
    std::string form;
    Strings want;  // the program's environment, in order
  } cases[] = {
      {"authenticated, bound", true, "127.0.0.1", "127.0.0.1", "a=1&b=%20",
       {"SERVER_SOFTWARE=vordad/1.0", "GATEWAY_INTERFACE=CGI/1.0", "REQUEST_METHOD=POST",
        "PATH_INFO=cgi-bin/env", "QUERY_STRING=", "SERVER_PROTOCOL=vorda/1.0",
        "REMOTE_ADDR=127.0.0.1", "SCRIPT_NAME=env", "SERVER_NAME=127.0.0.1", "VORDA_SERVER=1.0",
        "SERVER_PORT=12005", "AUTH_TYPE=Basic", "REMOTE_USER=Lord", "CONTENT_LENGTH=9",
        "CONTENT_TYPE=application/x-www-form-urlencoded", "HTTP_ACCEPT=*/*",
        "PATH=/usr/local/bin:/usr/bin:/bin"}},
      {"guest, no bind address, no form", false, "", "127.0.0.1", "",
       {"SERVER_SOFTWARE=vordad/1.0", "GATEWAY_INTERFACE=CGI/1.0", "REQUEST_METHOD=POST",
        "PATH_INFO=cgi-bin/env", "QUERY_STRING=", "SERVER_PROTOCOL=vorda/1.0",
        "REMOTE_ADDR=127.0.0.1", "SCRIPT_NAME=env", "SERVER_NAME=0.0.0.0", "VORDA_SERVER=1.0",
        "SERVER_PORT=12005", "CONTENT_LENGTH=0",
        "CONTENT_TYPE=application/x-www-form-urlencoded", "HTTP_ACCEPT=*/*",
        "PATH=/usr/local/bin:/usr/bin:/bin"}},
      // An IPv6 address is bare where an address stands, in brackets where a host does.
      {"IPv6 guest, bound", false, "::", "::1", "",
       {"SERVER_SOFTWARE=vordad/1.0", "GATEWAY_INTERFACE=CGI/1.0", "REQUEST_METHOD=POST",
        "PATH_INFO=cgi-bin/env", "QUERY_STRING=", "SERVER_PROTOCOL=vorda/1.0",
        "REMOTE_ADDR=::1", "SCRIPT_NAME=env", "SERVER_NAME=[::]", "VORDA_SERVER=1.0",
        "SERVER_PORT=12005", "CONTENT_LENGTH=0",
        "CONTENT_TYPE=application/x-www-form-urlencoded", "HTTP_ACCEPT=*/*",
        "PATH=/usr/local/bin:/usr/bin:/bin"}},
  };
  // What the server's own environment holds reaches no program.
  const char* path = std::getenv("PATH");
  std::string oldPath = path ? path : "";
  const std::pair<const char*, const char*> inherited[] = {
      {"QUERY_STRING", "stale"}, {"REMOTE_USER", "operator"}, {"AUTH_TYPE", "Basic"},
      {"VORDA_SECRET", "hunter2"}, {"PATH", "/opt/server/bin"}};
  for (auto [name, value] : inherited) ::setenv(name, value, 1);
  gBindPort = 12005;
  std::uint32_t uuid = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    if (std::string(k.from) == "::1" && !HaveIPv6Loopback()) continue;
    gBindAddress = k.bindAddress;
    VordaClient& c = LogOn(VordaClient::Identity("envuser", uuid++), k.from);
    if (k.authed) usSetAuthName(UserOf(c), "Lord");
    Take(c);
    Post(c, "env", k.form);
    std::string env = Output(Replies(c));
    Strings got;
    for (std::size_t at = 0, end; at < env.size(); at = end + 1) {
      end = env.find('\n', at);
      if (end == std::string::npos) end = env.size();
      got.push_back(env.substr(at, end - at));
    }
    EXPECT_EQ(got, k.want);
  }
  for (auto [name, value] : inherited) ::unsetenv(name);
  ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(CgiTest, FormDataGoesInAndOutputComesBackWithTheTagAsSent) {
  Script("echo", "exec cat");
  VordaClient& c = LogOn("poster", 1);
  Take(c);
  Post(c, "echo", "name=Ann&say=hi%21", 0xC3);
  ASSERT_TRUE(PumpUntil([&] { return Ended(c); }));
  Strings payloads;
  for (const ClMessage& m : Take(c))
    if (m.code == Msg_Post) payloads.push_back(m.payload);
  ASSERT_EQ(payloads.size(), 2u);
  // By hand: the tag's bytes as sent, the length, the text, two bytes of padding.
  std::string tag("\xC3\x00\xFE\x80", 4);
  EXPECT_EQ(payloads[0].substr(0, 26),
            tag + std::string("\x00\x12", 2) + "name=Ann&say=hi%21" + std::string(2, '\0'));
  EXPECT_EQ(payloads[1].substr(0, 8), tag + std::string(4, '\0'));
  EXPECT_TRUE(Contains(Log(), "    POST echo"));
  EXPECT_TRUE(PumpUntil([] { return gCgiList.empty(); }));
}

TEST_F(CgiTest, LongOutputComesInPiecesOf2048BytesInOrder) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += std::to_string(1000000000 + i).substr(1) + "\n";
  ASSERT_EQ(text.size(), 5000u);
  dir.write("cgi-bin/five.txt", text);
  Script("five", "exec cat five.txt");  // one write, so the pipe holds it all at once
  VordaClient& c = LogOn("reader", 1);
  Take(c);
  Post(c, "five");
  std::vector<PrSv_PostRec> replies = Replies(c);
  std::vector<std::size_t> sizes;
  for (const PrSv_PostRec& r : replies) sizes.push_back(r.post.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2048, 2048, 904, 0}));
  EXPECT_EQ(Output(replies), text);
}

TEST_F(CgiTest, AMissingProgramIsReportedByTheChildThenTheEnd) {
  VordaClient& c = LogOn("poster", 1);
  Take(c);
  Post(c, "nothere");
  EXPECT_EQ(Texts(Replies(c)),
            (Strings{"error=\"CGI Exec failure " + std::string(std::strerror(ENOENT)) +
                         " (nothere)\"",
                     ""}));
  EXPECT_TRUE(Contains(Log(), "  CGIERR CGI Exec failure "));
  EXPECT_TRUE(PumpUntil([] { return gCgiList.empty(); }));
}

TEST_F(CgiTest, ErrorOutputIsRelayedAndLoggedBeforeTheEnd) {
  Script("moan", "echo out; echo 'bad input' >&2");
  VordaClient& c = LogOn("poster", 1);
  Take(c);
  Post(c, "moan");
  Strings texts = Texts(Replies(c));
  // The two pipes are read in turn, so only the set of pieces is fixed, and the end is last.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts.back(), "");
  EXPECT_TRUE(std::is_permutation(texts.begin(), texts.end() - 1,
                                  Strings{"out\n", "error=\"bad input\n\""}.begin()));
  EXPECT_TRUE(Contains(Log(), "  CGIERR bad input\n"));
}

TEST_F(CgiTest, RefusedRequestsRunNothingAndGetTheFailureReply) {
  // Each of them would leave a trace if it ran.
  std::string trace = "touch '" + dir.file("ran") + "'";
  Script("probe", trace);
  Script(".hidden", trace);
  std::filesystem::create_directory(dir.file("cgi-bin/sub"));
  Script("sub/probe", trace);
  dir.write("probe", "#!/bin/sh\n" + trace + "\n");
  ASSERT_EQ(::chmod(dir.file("probe").c_str(), 0755), 0);
  struct Case {
    const char* folder;
    const char* name;
    const char* why;
  } cases[] = {
      {"", "probe", "no usable CGI folder"},
      {"/", "probe", "no usable CGI folder"},
      {"missing/", "probe", "no usable CGI folder"},
      {"./", "probe", "no usable CGI folder"},  // the working folder, which holds "probe"
      {"cgi-bin/../", "probe", "no usable CGI folder"},
      {"cgi-bin/", "../probe", "program name refused"},
      {"cgi-bin/", "sub/probe", "program name refused"},
      {"cgi-bin/", ".hidden", "program name refused"},
      {"cgi-bin/", "", "program name refused"},
  };
  VordaClient& c = LogOn("poster", 1);
  Take(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.folder) + " " + k.name);
    gCGIPath = k.folder;
    Post(c, k.name);
    EXPECT_EQ(Texts(Replies(c)), (Strings{"error=\"CGI Failure\"", ""}));
    EXPECT_TRUE(Contains(Log(), std::string("  cgierr CGI Failure: ") + k.why));
    EXPECT_TRUE(gCgiList.empty());
  }
  Settle();
  EXPECT_FALSE(dir.exists("ran"));
}

TEST_F(CgiTest, ProgramsGetNoneOfTheServersSocketsOrFiles) {
  Script("fds", "for f in /proc/$$/fd/*; do readlink \"$f\"; done");
  VordaClient& c = LogOn("poster", 1);
  Connect();  // another connection the server holds
  Take(c);
  Post(c, "fds");
  std::string fds = Output(Replies(c));
  EXPECT_TRUE(Contains(fds, "pipe:")) << fds;  // its own input and output
  EXPECT_FALSE(Contains(fds, "socket:")) << fds;
  EXPECT_FALSE(Contains(fds, "vorda.log")) << fds;
}

TEST_F(CgiTest, AClientThatLeavesGetsNothingMoreAndTheProgramIsReaped) {
  Gate("gate");
  Script("wait", "echo $$ > pid; echo started; exec cat gate");
  VordaClient& a = LogOn("leaver", 1);
  VordaClient& b = LogOn("stayer", 2);
  Post(a, "wait");
  ASSERT_TRUE(PumpUntil([&] {
    for (const ClMessage& m : a.inbox())
      if (m.code == Msg_Post) return true;
    return false;
  }));
  pid_t pid = PidIn("pid");
  std::uint32_t ref = a.self();
  a.Close();
  ASSERT_TRUE(PumpUntil([&] { return usIsUser(ref) == nullptr; }));
  Take(b);

  Open("gate", "late output\n");
  ASSERT_TRUE(PumpUntil([] { return gCgiList.empty(); }));
  EXPECT_TRUE(Reaped(pid));
  Settle();
  for (const ClMessage& m : Take(b)) EXPECT_NE(m.code, Msg_Post);
}

TEST_F(CgiTest, LargeFormDataIsFedAsTheProgramReadsWhileTheLoopServesOthers) {
  Gate("gate");
  Script("slow", "cat gate; exec cat");  // reads nothing until the gate opens
  Script("hello", "echo hello");
  std::string form;
  for (int i = 0; form.size() < 60000; ++i) form += "field" + std::to_string(i) + "=value&";
  VordaClient& a = LogOn("big", 1);
  VordaClient& b = LogOn("other", 2);
  Take(a);
  Take(b);
  Post(a, "slow", form);
  ASSERT_TRUE(PumpUntil([] { return !gCgiList.empty(); }));
  Settle(5);
  ASSERT_EQ(gCgiList.size(), 1u);
  EXPECT_GT(gCgiList.front().pending.size(), 0u) << "the pipe took it all: nothing to test";

  Post(b, "hello");
  EXPECT_EQ(Texts(Replies(b)), (Strings{"hello\n", ""}));

  Open("gate");
  std::vector<PrSv_PostRec> replies = Replies(a);
  EXPECT_EQ(Output(replies), form);
  for (const PrSv_PostRec& r : replies) EXPECT_LE(r.post.size(), 2048u);
}

TEST_F(CgiTest, RunawayProgramsAreKilledAndTheirRequestsEnded) {
  Script("sleeper", "echo $$ > pid; exec sleep 600");
  Script("flood", "echo $$ > pid; exec yes");
  struct Case {
    const char* name;
    std::int64_t advance;  // seconds the clock moves once the program runs
    const char* why;
  } cases[] = {
      {"sleeper", limits::kMaxCGISeconds, "ran too long"},
      {"flood", 0, "wrote too much"},
  };
  std::uint32_t uuid = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(dir.file("cgi-bin/pid"));
    VordaClient& c = LogOn("runner", uuid++);
    Take(c);
    Post(c, k.name);
    pid_t pid = PidIn("pid");
    Advance(k.advance);
    std::string out = Output(Replies(c));
    EXPECT_LE(out.size(), limits::kMaxCGIOutput + 2048);
    EXPECT_TRUE(Contains(Log(), std::string("  cgierr CGI ") + k.name + " killed: " + k.why));
    EXPECT_TRUE(Reaped(pid));
    EXPECT_TRUE(PumpUntil([] { return gCgiList.empty(); }));  // its group is gone
  }
}

TEST_F(CgiTest, ProgramsPerUserAreCapped) {
  Script("sleeper", "exec sleep 600");
  VordaClient& c = LogOn("greedy", 1);
  VordaClient& d = LogOn("modest", 2);
  Take(c);
  for (std::size_t i = 0; i < limits::kMaxCGIPerUser; ++i) Post(c, "sleeper");
  ASSERT_TRUE(PumpUntil([] { return gCgiList.size() == limits::kMaxCGIPerUser; }));
  Post(c, "sleeper");
  EXPECT_EQ(Texts(Replies(c)), (Strings{"error=\"CGI Failure\"", ""}));
  EXPECT_TRUE(Contains(Log(), "  cgierr CGI Failure: too many programs running"));
  Post(d, "sleeper");  // another user still may
  EXPECT_TRUE(PumpUntil([] { return gCgiList.size() == limits::kMaxCGIPerUser + 1; }));
}

// A program whose output has ended but whose process group lives on keeps its slot, and its
// group is killed at the deadline like any other; the record goes only once the group is gone.
TEST_F(CgiTest, AProgramThatOutlivesItsOutputKeepsItsSlotUntilItsGroupIsKilled) {
  Script("closer", "echo $$ >> pids; exec >&- 2>&-; exec sleep 600");
  Script("leaver", "echo $$ >> pids; sleep 600 >/dev/null 2>&1 & exit 0");
  auto groupAlive = [](pid_t pgid) { return ::kill(-pgid, 0) == 0; };
  std::uint32_t uuid = 1;
  for (const char* name : {"closer", "leaver"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir.file("cgi-bin/pids"));
    VordaClient& c = LogOn("runner", uuid++);
    Take(c);
    for (std::size_t i = 0; i < limits::kMaxCGIPerUser; ++i) Post(c, name);
    ASSERT_TRUE(PumpUntil([&] { return EndMarkers(c) == limits::kMaxCGIPerUser; }));
    std::vector<pid_t> groups;
    ASSERT_TRUE(PumpUntil([&] {
      groups.clear();
      std::istringstream in(dir.read("cgi-bin/pids"));
      for (pid_t g; in >> g;) groups.push_back(g);
      return groups.size() == limits::kMaxCGIPerUser;
    }));
    Settle();
    EXPECT_EQ(gCgiList.size(), limits::kMaxCGIPerUser);
    for (pid_t g : groups) EXPECT_TRUE(groupAlive(g)) << g;
    Take(c);
    Post(c, name);
    EXPECT_EQ(Texts(Replies(c)), (Strings{"error=\"CGI Failure\"", ""}));

    Advance(limits::kMaxCGISeconds);
    EXPECT_TRUE(PumpUntil([] { return gCgiList.empty(); }));
    for (pid_t g : groups) EXPECT_TRUE(PumpUntil([&] { return !groupAlive(g); })) << g;
    EXPECT_TRUE(Contains(Log(), std::string("  cgierr CGI ") + name + " killed: ran too long"));
  }
}
