// vordachat in line mode, the real program, against the in-process server: what a bot pipes
// in is said in the room and the bot leaves cleanly at the end of its input; rooms it cannot
// go to are named; every text the server relays from other users reaches its output visible.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "rooms_fixture.h"
#include "support/child_process.h"

namespace {

const std::string kChat = VORDAD_CHAT_BIN;

class LineModeTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    AddRoom(100, "Lobby", RmFl_Gate);
    AddRoom(101, "Rose Garden");
    AddRoom(102, "Vault", RmFl_Hidden);
  }

  std::unique_ptr<ChildProcess> Bot(const std::string& name) {
    return std::make_unique<ChildProcess>(
        kChat, std::vector<std::string>{"-n", name, "127.0.0.1:" + std::to_string(port)});
  }

  // Pumps the server until the bot has ended; its exit status.
  std::optional<int> Ended(ChildProcess& bot) {
    PumpUntil([&] { return bot.Exited().has_value(); });
    return bot.Exited();
  }

  // What another client saw of talk, entries and exits.
  static Strings Seen(VordaClient& c) {
    Strings out;
    for (const ClMessage& m : Take(c))
      if (m.code == Msg_Talk || m.code == Msg_RmEn || m.code == Msg_RmLv) out.push_back(m.line);
    return out;
  }
};

}  // namespace

TEST_F(LineModeTest, PipedLinesAreSaidAndTheBotLeavesAfterTheLast) {
  Start();
  VordaClient& ann = Enter("Ann", 1, 100);
  auto bot = Bot("Bot");
  const std::string longLine(300, 'x');
  // An arrow key's escape sequence left in a typed line does not go out.
  bot->Write("hello\nup\x1b[Aarrow\n" + longLine + "\nlast line without a line feed");
  bot->CloseInput();
  EXPECT_EQ(Ended(*bot), 0) << bot->Output();
  Settle();
  EXPECT_EQ(Seen(ann), (Strings{"--- Bot entered", "<Bot> hello", "<Bot> uparrow",
                                "<Bot> " + longLine.substr(0, 255),
                                "<Bot> last line without a line feed", "--- Bot left"}));
  EXPECT_TRUE(bot->Printed("--- line cut to 255 bytes\n")) << bot->Output();
  EXPECT_TRUE(bot->Printed("<Bot> hello\n")) << bot->Output();
}

TEST_F(LineModeTest, RoomsThatCannotBeReachedAreNamedAndHiddenOnesAreFoundById) {
  Start();
  auto bot = Bot(std::string(40, 'B'));
  bot->Write("/go 999\n/go Cellar\n/go 102\n/who\n/frobnicate\n/quit\nnever said\n");
  EXPECT_EQ(Ended(*bot), 0) << bot->Output();
  const std::string name(32, 'B');
  for (const std::string& line : Strings{"--- name cut to 32 bytes: " + name, "--- no room 999",
                                        "--- no room Cellar", "--- you are in Vault",
                                        "--- here: " + name,
                                        "--- no command /frobnicate; /help lists them"})
    EXPECT_TRUE(bot->Printed(line + "\n")) << line << "\n" << bot->Output();
  EXPECT_FALSE(bot->Printed("never said"));
}

TEST_F(LineModeTest, HostileTextsFromOthersArriveVisible) {
  gSiteName = "Site\x1b[?1049h";
  Start();
  VordaClient& evil = Enter("Ev\x1b[2Jil", 1, 100);
  auto bot = Bot("Bot");
  ASSERT_TRUE(PumpUntil([&] { return bot->Printed("--- here: Ev^[[2Jil\n"); })) << bot->Output();
  evil.Talk("\x1b[31mred\a\b\r\x9b" "6n");
  evil.ChangeName("Ev\x1b]0;owned\a");
  ASSERT_TRUE(PumpUntil([&] { return bot->Printed("is now"); })) << bot->Output();
  bot->CloseInput();
  EXPECT_EQ(Ended(*bot), 0);
  const std::string& out = bot->Output();
  EXPECT_NE(out.find("--- site: Site^[[?1049h\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<Ev^[[2Jil> ^[[31mred^G^H^M\xEF\xBF\xBD" "6n\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--- Ev^[[2Jil is now Ev^[]0;owned^G\n"), std::string::npos) << out;
  EXPECT_EQ(out.find_first_of("\x1b\a\b\r"), std::string::npos) << out;
}

TEST_F(LineModeTest, ARefusedConnectionIsReportedWithStatusOne) {
  int closed = FreeLoopbackPort();
  ChildProcess bot(kChat, {"-n", "Bot", "127.0.0.1:" + std::to_string(closed)});
  ASSERT_TRUE(::WaitFor([&] { return bot.Exited().has_value(); }));
  EXPECT_EQ(bot.Exited(), 1);
  EXPECT_EQ(bot.Output(), "cannot connect to 127.0.0.1:" + std::to_string(closed) +
                              ": Connection refused\n");
}
