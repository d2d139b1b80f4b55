// vordachat's full screen in a real terminal: tmux runs it against a real server process, types
// into it and reads its screen back. Every wait polls the screen or the server with a deadline.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "client/client.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kServer = VORDAD_SERVER_BIN;
const std::string kChat = VORDAD_CHAT_BIN;

// Quoting for the shell that runs tmux, and within that for the shell that tmux runs.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }
std::string InnerQuoted(const std::string& s) { return "\"" + s + "\""; }

class ChatScreenTest : public ::testing::Test {
 protected:
  ~ChatScreenTest() override { Tmux("kill-server"); }

  // tmux on a socket of the test's own, so parallel tests and a user's tmux never meet.
  std::string Tmux(const std::string& args) {
    std::string command = "tmux -S " + Quoted(dir.file("tmux.sock")) + " -f /dev/null " + args +
                          " 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      std::array<char, 4096> buf;
      std::size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
      ::pclose(p);
    }
    return out;
  }

  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    std::string text = Tmux("capture-pane -p -t chat");
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      rows.push_back(text.substr(at, nl - at));
    return rows;
  }
  bool ScreenHas(const std::string& part) {
    for (const std::string& row : Screen())
      if (row.find(part) != std::string::npos) return true;
    return false;
  }
  // The row above the input line.
  std::string StatusLine() {
    std::vector<std::string> rows = Screen();
    return rows.size() >= 2 ? rows[rows.size() - 2] : "";
  }

  // A client logged on with the test, which keeps polling it while it waits.
  bool Heard(VordaClient& c, const std::string& line) {
    return WaitFor([&] {
      c.PollWait(20);
      while (c.HasMessage())
        if (c.Pop().line == line) return true;
      return false;
    });
  }

  TempDir dir;
};

}  // namespace

TEST_F(ChatScreenTest, ShowsTalkWithItsTimeAndTheStatusLineAndSendsWhatIsTyped) {
  ASSERT_EQ(Tmux("-V").substr(0, 5), "tmux ") << "scripts/install-deps.sh installs tmux";
  int port = FreeLoopbackPort();
  dir.write("vorda.conf",
            "<sitename address=127.0.0.1 port=1>Screen Site</sitename>\n"
            "<room id=100 name=\"Gate\" gate>\n</room>\n<room id=101 name=\"Lounge\">\n</room>\n");
  ServerProcess server(kServer, {"-f", "-p", std::to_string(port)}, dir.path());
  ASSERT_TRUE(WaitFor([&] {
    return dir.exists("vorda.log") &&
           dir.read("vorda.log").find("Listening socket established") != std::string::npos;
  }));
  VordaClient bob;
  ASSERT_EQ(bob.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  bob.LogOn(VordaClient::Identity("Bob", 2));
  ASSERT_TRUE(Heard(bob, "--- you are in Gate"));

  // The shell tmux runs keeps the client's exit status for the test.
  std::string chat = InnerQuoted(kChat) + " -n Ann 127.0.0.1:" + std::to_string(port) + " 2>" +
                     InnerQuoted(dir.file("chat.err")) + "; echo $? >" +
                     InnerQuoted(dir.file("status"));
  Tmux("new-session -d -s chat -x 100 -y 24 " + Quoted(chat));
  ASSERT_TRUE(WaitFor([&] {
    return StatusLine().find(" Screen Site | Gate (100) | 2 here | 2 on the site") == 0;
  })) << StatusLine();

  bob.Talk("hello from bob");
  ASSERT_TRUE(WaitFor([&] {
    bob.Poll();  // sends the talk
    return ScreenHas("<Bob> hello from bob");
  })) << Tmux("capture-pane -p -t chat");
  std::regex timed("^[0-2][0-9]:[0-5][0-9] <Bob> hello from bob *$");
  bool found = false;
  for (const std::string& row : Screen()) found = found || std::regex_match(row, timed);
  EXPECT_TRUE(found) << Tmux("capture-pane -p -t chat");

  Tmux("send-keys -t chat -l 'hi bob'");
  Tmux("send-keys -t chat Enter");
  EXPECT_TRUE(Heard(bob, "<Ann> hi bob"));
  Tmux("send-keys -t chat F2");
  EXPECT_TRUE(WaitFor([&] { return ScreenHas("here (2)"); })) << Tmux("capture-pane -p -t chat");

  // A smaller window is drawn anew: the status line moves up with the bottom.
  Tmux("resize-window -t chat -x 60 -y 12");
  EXPECT_TRUE(WaitFor([&] {
    std::vector<std::string> rows = Screen();
    return rows.size() == 12 && rows[10].find(" Screen Site | Gate (100)") == 0;
  })) << Tmux("capture-pane -p -t chat");

  Tmux("send-keys -t chat -l /quit");
  Tmux("send-keys -t chat Enter");
  EXPECT_TRUE(Heard(bob, "--- Ann left"));
  ASSERT_TRUE(WaitFor([&] { return dir.exists("status"); }));
  EXPECT_TRUE(WaitFor([&] { return dir.read("status") == "0\n"; })) << dir.read("status");
  EXPECT_EQ(dir.read("chat.err"), "");  // nothing from the sanitizers either
}
