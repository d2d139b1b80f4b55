// vordactl against a real server: each subcommand's output and exit status, refusals, bad
// command lines, an unreachable site and a refused log-on, JSON read back by Python, hostile
// names kept inert, credentials from the environment and a terminal, and changes that the
// server has saved still there after a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "session/auth.h"
#include "session/bans.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kServer = VORDAD_SERVER_BIN;
const std::string kCtl = VORDAD_CTL_BIN;

// The client the site bans: its identity's words 2 and 3 as VordaClient::Identity makes them.
constexpr std::uint32_t kBannedClient = 0x00C0FFEE;
const std::string kBanID = "FFEE00C0FFEE";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Sets an environment variable for the programs a test starts, and takes it away again.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

struct CtlRun {
  int status;
  std::string out, err;
};

class VordactlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("vorda.conf",
              "<sitename address=127.0.0.1 port=1>Test Site</sitename>\n"
              "<room id=100 name=\"Hall\" gate desc= src=>\n</room>\n"
              "<room id=101 name=\"Lounge\" desc= src=>\n</room>\n"
              "<sound src=bell.wav>Bell</sound>\n");
    {
      // A staff user and a plain one, and a client banned and gagged.
      ScopedChdir in(dir.path());
      gAuthUsers = {{CStr32("Boss"), CStr32(usHashPassword("b0ss")), 0, 2},
                    {CStr32("Plain"), CStr32(usHashPassword("plain")), 0, 1}};
      ASSERT_EQ(usSaveAuths(), 0);
      gAuthUsers.clear();
      USBanRec ban;
      ban.name = "Mallory";
      ban.UUID[2] = kBannedClient & 0xFFFF;
      ban.UUID[3] = kBannedClient;
      ban.flags = 0x80000002;
      gBanList = {ban};
      ASSERT_EQ(usSaveBans(), 0);
      gBanList.clear();
    }
    std::filesystem::create_directory(dir.file("ctl"));
    start();
  }

  void start() {
    port = FreeLoopbackPort();
    std::filesystem::remove(dir.file("vorda.log"));
    server = std::make_unique<ServerProcess>(
        kServer, std::vector<std::string>{"-f", "-p", std::to_string(port)}, dir.path());
    ASSERT_TRUE(WaitFor([&] { return Contains(dir.read("vorda.log"), "Listening socket"); }));
  }

  void restart() {
    server->signal(SIGTERM);
    ASSERT_EQ(server->wait(), 0);
    start();
  }

  // vordactl on this site as Boss; the arguments may name another user or password.
  CtlRun ctl(std::vector<std::string> args, const std::string& input = "",
             ServerProcess::Input how = ServerProcess::Input::Pipe, bool asBoss = true) {
    std::vector<std::string> all = {"-H", "127.0.0.1:" + std::to_string(port)};
    if (asBoss) all.insert(all.end(), {"-u", "Boss", "-P", "b0ss"});
    all.insert(all.end(), args.begin(), args.end());
    ServerProcess p(kCtl, all, dir.file("ctl"), input, how);
    int status = p.wait(std::chrono::seconds(30));
    return {status, dir.read("ctl/stdout.txt"), dir.read("ctl/stderr.txt")};
  }

  // A user who stays on the site while vordactl looks at it.
  std::unique_ptr<VordaClient> visitor(const std::string& nick, std::uint32_t uuid3) {
    auto c = std::make_unique<VordaClient>();
    EXPECT_EQ(c->Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
    c->LogOn(VordaClient::Identity(nick, uuid3));
    WaitFor([&] {
      c->PollWait(10);
      return c->closed() || std::any_of(c->inbox().begin(), c->inbox().end(), [](auto& m) {
               return m.code == Msg_UAre || m.code == Msg_Kill;
             });
    });
    return c;
  }

  TempDir dir;
  int port = 0;
  std::unique_ptr<ServerProcess> server;
};

TEST_F(VordactlTest, SubcommandsPrintTheirTablesAndEndWithTheirStatus) {
  auto eve = visitor("Eve", 7);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string part;     // in standard output (0) or standard error (others)
    std::string input{};  // standard input
  } cases[] = {
      {{"users"}, 0, "NAME  ROOM  ROOM ID\n"},
      {{"users"}, 0, "Eve   Hall      100\n"},
      {{"rooms"},
       0,
       " ID  NAME    USERS  LOCKED\n100  Hall        2  no\n101  Lounge      0  no\n"},
      {{"groups"}, 0, "Knight     99   0x500001B7  0xEC200007\n"},
      {{"groups", "titles"}, 0, "permission  0x00000008  Server console\n"},
      // The server reads its passwords file from the end.
      {{"passwd"}, 0, "Plain  Freeman         1\nBoss   Lord            2\n"},
      {{"bans", "list"}, 0, kBanID + "  -    Mallory  banned,gagged\n"},
      {{"sounds"}, 0, "Bell  bell.wav\n"},
      {{"dirinfo"}, 0, "name         Test Site\n"},
      {{"say", "the", "lift", "is", "stuck"}, 0, "Page from Boss: the lift is stuck\n"},
      // Refusals: the server's text, or what the site lacks.
      {{"-u", "Plain", "-P", "plain", "passwd"}, 1, "You do not have console permission\n"},
      {{"-u", "Plain", "-P", "plain", "bans", "lift", kBanID}, 1, "console permission"},
      {{"dirinfo", "set", "description=a</b>"}, 1, "may not contain \"</\""},
      {{"passwd", "remove", "Nobody"}, 1, "no authenticated user Nobody"},
      {{"passwd", "add", "Plain", "Knight"}, 1, "Plain is an authenticated user already", "pw\n"},
      {{"passwd", "group", "Plain", "Emperor"}, 1, "no group Emperor"},
      {{"sounds", "remove", "Gong"}, 1, "no sound Gong"},
      {{"bans", "lift", "0000000000AA"}, 1, "no record 0000000000AA"},
      // Bad command lines.
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "no such command: frobnicate"},
      {{"bans", "lift"}, 2, "usage: vordactl bans lift ID [SANCTION...]"},
      {{"bans", "lift", "XYZ"}, 2, "12 hex digits"},
      {{"bans", "lift", kBanID, "hanged"}, 2, "no sanction is called hanged"},
      {{"dirinfo", "set", "colour=red"}, 2, "not a setting: colour=red"},
      {{"dirinfo", "set", "hidden=maybe"}, 2, "hidden is yes or no"},
      {{"groups", "load", "missing.txt"}, 2, "cannot read missing.txt"},
      {{"sounds", "add", "Gong", "a b.wav"}, 2, "without blanks"},
      {{"say"}, 2, "usage: vordactl say TEXT..."},
      {{"say", std::string(250, 'x')}, 2, "at most 249 bytes"},
      {{"-t", "0", "users"}, 2, "1 to 3600 seconds"},
      {{"-H", "127.0.0.1:99999", "users"}, 2, "not a HOST[:PORT]"},
      {{"--bogus", "users"}, 2, "unknown option"},
      // The site out of reach, and a log-on it refuses.
      {{"-H", "127.0.0.1:" + std::to_string(FreeLoopbackPort()), "users"}, 3, "Connection refused"},
      {{"-P", "wrong", "users"}, 3, "log-on refused"},
      {{"-P", "wrong", "users"}, 3, "Invalid name or password"},
  };
  for (const Case& c : cases) {
    CtlRun r = ctl(c.args, c.input);
    std::string where = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
    EXPECT_EQ(r.status, c.status) << where << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(c.status == 0 ? r.out : r.err, c.part)) << where << "\n" << r.out << r.err;
    if (c.status != 0) {
      EXPECT_EQ(r.out, "") << where;
    }
  }
  // The usage text names every subcommand, and asks for nothing.
  CtlRun help = ctl({"-h"}, "", ServerProcess::Input::Pipe, false);
  EXPECT_EQ(help.status, 0);
  for (const char* part :
       {"users", "rooms", "groups load FILE", "passwd add NAME GROUP", "passwd set NAME",
        "passwd remove NAME", "bans lift ID", "sounds add NAME FILE", "dirinfo set KEY=VALUE",
        "say TEXT", "VORDACTL_PASSWORD", "exit status"})
    EXPECT_TRUE(Contains(help.out, part)) << part;
}

// Every change that the server saves is still there after a restart, and takes effect.
TEST_F(VordactlTest, ChangesAreSavedAndOutliveARestart) {
  auto banned = visitor("Mallory", kBannedClient);
  ASSERT_FALSE(banned->inbox().empty());
  EXPECT_EQ(banned->inbox().back().code, Msg_Kill);

  CtlRun groups = ctl({"groups", "show"});
  ASSERT_EQ(groups.status, 0);
  dir.write("ctl/groups.txt", groups.out + "Scribe Errant  50  0x103  7\n");
  struct Step {
    std::vector<std::string> args;
    std::string input, part;
  } steps[] = {
      {{"groups", "load", "groups.txt"}, "", "Scribe Errant    50   0x00000103  0x00000007\n"},
      {{"passwd", "add", "Ann", "Scribe Errant"}, "ann-pw\n", "Ann    Scribe Errant         4\n"},
      {{"passwd", "set", "Plain"}, "new-plain\n", "Plain  Freeman               1\n"},
      {{"passwd", "group", "Plain", "3"}, "", "Plain  Knight                3\n"},
      {{"bans", "lift", "ffee00c0ffee", "gagged"}, "", "Mallory  banned\n"},
      {{"bans", "lift", kBanID}, "", "Mallory  -\n"},
      {{"sounds", "add", "Gong", "gong.wav"}, "", "Bell  bell.wav\nGong  gong.wav\n"},
      {{"dirinfo", "set", "name=Renamed Site", "members=yes"}, "", "members      yes\n"},
  };
  for (const Step& s : steps) {
    CtlRun r = ctl(s.args, s.input);
    EXPECT_EQ(r.status, 0) << s.args[0] << " " << s.args[1] << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, s.part)) << s.args[0] << " " << s.args[1] << "\n" << r.out;
  }

  restart();
  std::pair<std::vector<std::string>, std::string> after[] = {
      {{"groups"}, "Scribe Errant    50   0x00000103  0x00000007\n"},
      // Read from the end of the file, as the server does: the newest record last.
      {{"passwd"},
       "Boss   Lord                  2\nPlain  Knight                3\n"
       "Ann    Scribe Errant         4\n"},
      {{"bans"}, kBanID + "  -    Mallory  -\n"},
      {{"sounds"}, "Gong  gong.wav\n"},
      {{"dirinfo"}, "name         Renamed Site\n"},
      // The new users and passwords log on; Ann's group has no console.
      {{"-u", "Ann", "-P", "ann-pw", "users"}, "Ann "},
      {{"-u", "Plain", "-P", "new-plain", "users"}, "Plain "},
  };
  for (const auto& [args, part] : after) {
    CtlRun r = ctl(args);
    EXPECT_EQ(r.status, 0) << args.back() << "\n" << r.err;
    EXPECT_TRUE(Contains(r.out, part)) << args.back() << "\n" << r.out;
  }
  EXPECT_EQ(ctl({"-u", "Plain", "-P", "plain", "users"}).status, 3);  // the old password
  // The lifted ban lets its client in.
  banned = visitor("Mallory", kBannedClient);
  ASSERT_FALSE(banned->inbox().empty());
  EXPECT_NE(banned->inbox().back().code, Msg_Kill);
}

// A private site refuses a log-on without a name; vordactl then puts the name and password
// into the identity, where a wrong password is refused with "Kill".
TEST_F(VordactlTest, APrivateSiteTakesTheNameInTheIdentity) {
  ASSERT_EQ(ctl({"dirinfo", "set", "private=yes"}).status, 0);
  auto guest = visitor("Guest", 9);
  ASSERT_FALSE(guest->inbox().empty());
  EXPECT_EQ(guest->inbox().back().line,
            "--- disconnected by the server, reason 5: the site needs a name and password");
  CtlRun in = ctl({"dirinfo"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_TRUE(Contains(in.out, "private      yes\n")) << in.out;
  CtlRun wrong = ctl({"-P", "wrong", "users"});
  EXPECT_EQ(wrong.status, 3);
  EXPECT_TRUE(Contains(wrong.err, "reason 6: name or password not accepted")) << wrong.err;
}

// JSON reads back, and a name full of terminal controls and bytes that are not UTF-8 is shown
// inert in the table and exact in JSON.
TEST_F(VordactlTest, JsonReadsBackAndHostileNamesStayInert) {
  auto eve = visitor("Eve\x1b[2J\x07\xff", 7);
  std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"users"}, R"({"name": "Eve\u001b[2J\u0007\ufffd", "room": "Hall", "room_id": 100})"},
      {{"rooms"}, R"({"id": 101, "name": "Lounge", "users": 0, "locked": false})"},
      {{"groups"}, R"({"name": "Freeman", "rank": 1, "permissions": 259, "commands": 7})"},
      {{"groups", "titles"}, R"({"kind": "permission", "bit": 8, "title": "Server console"})"},
      {{"passwd"}, R"({"name": "Plain", "group": "Freeman", "group_id": 1})"},
      {{"bans"}, R"("name": "Mallory", "sanctions": ["banned", "gagged"]})"},
      {{"sounds"}, R"([{"name": "Bell", "file": "bell.wav"}])"},
      {{"dirinfo"}, R"("hidden": false, "private": false, "members": false})"},
      {{"say", "a \"quoted\" \\ page"}, R"({"answer": "Page from Boss: a \"quoted\" \\ page"})"},
  };
  for (auto& [args, part] : cases) {
    args.push_back("--json");
    CtlRun r = ctl(args);
    ASSERT_EQ(r.status, 0) << args[0] << r.err;
    // Python prints it again on one line, every non-ASCII character escaped.
    std::string cmd = "python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)))' < " +
                      dir.file("ctl/stdout.txt") + " > " + dir.file("ctl/py.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << args[0] << "\n" << r.out;
    EXPECT_TRUE(Contains(dir.read("ctl/py.txt"), part)) << dir.read("ctl/py.txt");
  }
  CtlRun table = ctl({"users"});
  EXPECT_TRUE(Contains(table.out, "Eve^[[2J^G\xEF\xBF\xBD  Hall")) << table.out;
  EXPECT_FALSE(Contains(table.out, "\x1b")) << table.out;
}

// The name and password come from options, from the environment, or from a terminal; without
// any of them and without a terminal there is nothing to log on with.
TEST_F(VordactlTest, CredentialsComeFromTheEnvironmentOrATerminal) {
  {
    ScopedEnv user("VORDACTL_USER", "Boss"), password("VORDACTL_PASSWORD", "b0ss");
    CtlRun r = ctl({"passwd"}, "", ServerProcess::Input::Pipe, false);
    EXPECT_EQ(r.status, 0) << r.err;
    ScopedEnv newPassword("VORDACTL_NEW_PASSWORD", "from-env");
    EXPECT_EQ(
        ctl({"passwd", "add", "Cid", "Freeman"}, "", ServerProcess::Input::Pipe, false).status, 0);
  }
  EXPECT_EQ(
      ctl({"-u", "Cid", "-P", "from-env", "users"}, "", ServerProcess::Input::Pipe, false).status,
      0);

  CtlRun typed = ctl({"passwd", "set", "Cid"}, "Boss\nb0ss\ntyped-pw\ntyped-pw\n",
                     ServerProcess::Input::Terminal, false);
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_TRUE(Contains(typed.err, "Name: Password for Boss: New password for Cid: Again: "))
      << typed.err;
  EXPECT_FALSE(Contains(typed.out + typed.err, "b0ss"));
  EXPECT_EQ(
      ctl({"-u", "Cid", "-P", "typed-pw", "users"}, "", ServerProcess::Input::Pipe, false).status,
      0);
  CtlRun differ = ctl({"passwd", "set", "Cid"}, "Boss\nb0ss\none\ntwo\n",
                      ServerProcess::Input::Terminal, false);
  EXPECT_EQ(differ.status, 2);
  EXPECT_TRUE(Contains(differ.err, "the two passwords differ")) << differ.err;

  CtlRun none = ctl({"users"}, "", ServerProcess::Input::Pipe, false);
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(Contains(none.err, "name is needed")) << none.err;
}

}  // namespace
