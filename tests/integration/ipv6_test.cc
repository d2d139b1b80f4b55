// IPv6 through real clients over ::1: a listener on "::" takes both families and one on "::1"
// IPv6 only; users of both families meet in one room; an IPv4 peer of a socket of both families
// is its IPv4 address; log lines show IPv6 peers in brackets; the one-unidentified-connection
// rule, the password guard and the log-on rate count an IPv6 peer by its /64; a ban of an IPv6
// user bans its address; the web listener serves WebSocket users and keeps its per-address
// share over IPv6; vordachat and vordactl reach the site by an IPv6 address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/transport.h"
#include "net/connection.h"
#include "rooms_fixture.h"
#include "session/auth.h"
#include "session/auth_guard.h"
#include "session/bans.h"
#include "support/child_process.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "users/flood.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class IPv6Test : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    if (!HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    AddRoom(100, "Lobby", RmFl_Gate);
  }
  void TearDown() override {
    RoomsFixture::TearDown();
    for (int fd : peerEnds_) ::close(fd);
  }

  VordaClient& LogOnFrom(const std::string& host, const std::string& nick, std::uint32_t uuid) {
    VordaClient& c = LogOn(VordaClient::Identity(nick, uuid), host);
    EXPECT_TRUE(Has(c, Msg_UAre)) << nick << " from " << host;
    Take(c);
    return c;
  }

  // A user as a connection from `address` makes it, without a socket of that address: the
  // record's peer is set before the sessions layer hears of it, as accepting does.
  USUserRec* UserFrom(const char* address) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peerEnds_.push_back(ends[1]);
    NwCnctRec* rec = nwAddConnection(ends[0], NWTCP);
    EXPECT_EQ(inet_pton(AF_INET6, address, &rec->peerAddr), 1) << address;
    EXPECT_EQ(nwCallNewUser(rec), 0);
    return usIsUser(rec->refcon);
  }

  // The talk lines the client holds, as "name: text".
  static Strings Heard(VordaClient& c) {
    Strings out;
    for (const ClMessage& m : Take(c))
      if (m.code == Msg_Talk) out.push_back(m.line);
    return out;
  }

 private:
  std::vector<int> peerEnds_;
};

TEST_F(IPv6Test, BothFamiliesMeetInOneRoomOnAListenerOfBoth) {
  Start("::");
  VordaClient& six = LogOnFrom("::1", "Six", 1);
  VordaClient& four = LogOnFrom("127.0.0.1", "Four", 2);
  USUserRec* sixUser = UserOf(six);
  USUserRec* fourUser = UserOf(four);
  ASSERT_TRUE(sixUser && fourUser);
  EXPECT_EQ(sixUser->address, "::1");
  EXPECT_EQ(fourUser->address, "127.0.0.1");  // IPv4-mapped on the socket, IPv4 here
  EXPECT_EQ(sixUser->currRoom, fourUser->currRoom);

  six.Talk("hello from six");
  Settle();
  four.Talk("hello from four");
  Settle();
  Strings both = {"<Six> hello from six", "<Four> hello from four"};
  EXPECT_EQ(Heard(six), both);
  EXPECT_EQ(Heard(four), both);

  // Log lines show the IPv6 peer in brackets and the IPv4 one as ever.
  int sixID = sixUser->ID, fourID = fourUser->ID;
  six.Close();
  ASSERT_TRUE(PumpUntil([&] { return UserOf(six) == nullptr; }));
  std::string log = Log();
  for (const std::string& line :
       {"#" + std::to_string(sixID) + " from [::1]\n", "#" + std::to_string(fourID) +
        " from 127.0.0.1\n", "Discnct #" + std::to_string(sixID) + " [::1]\n"})
    EXPECT_TRUE(Contains(log, line)) << line << log;
}

TEST_F(IPv6Test, AListenerOnAnIPv6AddressTakesIPv6Only) {
  Start("::1");
  LogOnFrom("::1", "Six", 1);
  ClientTransport four;
  ASSERT_EQ(four.Connect("127.0.0.1", port), 0);
  ASSERT_TRUE(PumpUntil([&] {
    four.Poll();
    return four.closed();
  }));
  EXPECT_EQ(four.error(), ECONNREFUSED);
}

// Over ::1 and 127.0.0.1 at once: a second unidentified connection from ::1 drops the first,
// and leaves the IPv4 one alone.
TEST_F(IPv6Test, OneUnidentifiedConnectionPerAddressOverIPv6) {
  Start("::");
  VordaClient& first = Connect("::1");
  VordaClient& four = Connect("127.0.0.1");
  VordaClient& second = Connect("::1");
  EXPECT_TRUE(WaitClosed(first));
  Settle();
  EXPECT_FALSE(four.closed());
  EXPECT_FALSE(second.closed());
  EXPECT_TRUE(Contains(Log(), "multiple unknown connects"));
}

// A host may take any address of the /64 it is given: one unidentified connection per /64,
// one count of failed passwords, one rate of log-ons.
TEST_F(IPv6Test, AnIPv6PeerCountsByItsSlash64) {
  Start();
  USUserRec* a = UserFrom("2001:db8:1:2::10");
  USUserRec* b = UserFrom("2001:db8:1:2:ffff:ffff:ffff:ffff");
  USUserRec* other64 = UserFrom("2001:db8:1:3::10");
  USUserRec* v4a = UserFrom("::ffff:192.0.2.1");
  USUserRec* v4b = UserFrom("::ffff:192.0.2.2");
  EXPECT_EQ(a->state, UsSt_Kill);
  for (USUserRec* u : {b, other64, v4a, v4b})
    EXPECT_EQ(u->state, UsSt_NewUser) << u->address.c_str();
  EXPECT_EQ(b->address, "2001:db8:1:2:ffff:ffff:ffff:ffff");
  EXPECT_EQ(v4a->address, "192.0.2.1");
  EXPECT_TRUE(Contains(Log(), "#" + std::to_string(b->ID) +
                                  " from [2001:db8:1:2:ffff:ffff:ffff:ffff]\n"));

  // Guesses spread over two addresses of one /64 block the whole /64, and nothing else.
  for (int i = 0; i < kAuthAddressFailures; ++i) usGuardFailed(i % 2 ? a : b, "Lord");
  EXPECT_TRUE(usAddressBlocked(UserFrom("2001:db8:1:2::99")));
  EXPECT_FALSE(usAddressBlocked(other64));
  EXPECT_FALSE(usAddressBlocked(v4a));
  EXPECT_TRUE(Contains(Log(), "AuthBlk 2001:db8:1:2::/64 blocked for"));

  // Flood control's log-ons: two at once for the whole /64.
  gFlood.logon = {2, 60};
  EXPECT_TRUE(usLogOnAllowed(a));
  EXPECT_TRUE(usLogOnAllowed(b));
  EXPECT_FALSE(usLogOnAllowed(UserFrom("2001:db8:1:2::77")));
  EXPECT_TRUE(usLogOnAllowed(other64));
}

// A ban of an IPv6 peer bans its whole address as well: any client from it is refused, an
// IPv4 one is not; the address's record is kept in the file, read back, and lifted by the
// console like any other.
TEST_F(IPv6Test, ABanOfAnIPv6PeerBansItsAddress) {
  Start("::");
  VordaClient& lord = LogOnFrom("127.0.0.1", "Lord", 1);
  MakeStaff(lord);
  VordaClient& six = LogOnFrom("::1", "Six", 2);
  Take(lord);
  lord.Whisper({six.self()}, "'kill");
  ASSERT_TRUE(WaitClosed(six));
  EXPECT_TRUE(Contains(Log(), "ban address [::1]\n")) << Log();

  auto refused = [&](const std::string& host, const char* nick, std::uint32_t uuid) {
    VordaClient& c = LogOn(VordaClient::Identity(nick, uuid), host);
    if (Has(c, Msg_SvCp) || !WaitClosed(c)) return false;
    auto kill = Only(Take(c), Msg_Kill);
    return kill.size() == 1 && Decode<PrSv_KillMsgRec>(kill[0]).why == UsKill_Banned;
  };
  EXPECT_TRUE(refused("::1", "Other", 3));
  EXPECT_FALSE(refused("127.0.0.1", "Four", 4));

  // The address's record, newest first: its text in brackets, its bytes as the identity words
  // (each read big-endian, stored little-endian), the kind word 6, the ban.
  std::string file = dir.read("banlist");
  ASSERT_EQ(file.size(), 2 * USBanRec::kSize);
  EXPECT_EQ(file.substr(USBanRec::kName, 6), std::string("[::1]\0", 6));
  EXPECT_EQ(file.substr(USBanRec::kUUID, 16), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0", 16));
  EXPECT_EQ(file.substr(USBanRec::kTimeout, 8), std::string("\6\0\0\0\0\0\0\x80", 8));
  EXPECT_EQ(file.substr(USBanRec::kSize + USBanRec::kName, 4), std::string("Six\0", 4));

  UsLoadBans();
  EXPECT_TRUE(refused("::1", "Again", 5));

  // The console lifts the address by its record; the client's own ban stands.
  lord.Send(Msg_REBl);
  auto list = Only(After(lord), Msg_BnLs);
  ASSERT_EQ(list.size(), 1u);
  PrSv_BanLstRec bans = Decode<PrSv_BanLstRec>(list[0]);
  ASSERT_EQ(bans.bans.size(), 2u);
  PrCl_BanLstRec lift;
  for (const PrSv_BanRec& b : bans.bans)
    if (b.name == "[::1]") lift.bans.push_back(b);
  ASSERT_EQ(lift.bans.size(), 1u);
  EXPECT_EQ(std::vector<std::uint32_t>(lift.bans[0].UUID, lift.bans[0].UUID + 4),
            (std::vector<std::uint32_t>{0, 0, 0, 1}));
  lift.bans[0].flags = 0;
  lord.Send(Msg_BnLs, PrEncode(lift));
  Settle();
  EXPECT_FALSE(refused("::1", "Other", 3));
  EXPECT_TRUE(refused("::1", "Six", 2));

  // A client that took the address's words for its identity has its own record found first:
  // lifting its sanctions leaves the address's ban alone.
  VordaClient& seven = LogOnFrom("::1", "Seven", 7);
  lord.Whisper({seven.self()}, "'kill");
  ASSERT_TRUE(WaitClosed(seven));
  PrCl_IdentRec mimicID = VordaClient::Identity("Mimic", 8);
  std::copy_n(lift.bans[0].UUID, 4, mimicID.UUID);
  VordaClient& mimic = LogOn(mimicID, "127.0.0.1");
  lord.Whisper({mimic.self()}, "'gag");
  Settle();
  lord.Send(Msg_BnLs, PrEncode(lift));
  Settle();
  EXPECT_EQ(usCheckBans(UserOf(mimic)), 0u);
  EXPECT_TRUE(refused("::1", "Nine", 9));
}

TEST_F(IPv6Test, WebSocketUsersComeOverIPv6) {
  Start("::");
  StartWeb("::1");
  VordaClient& web = ConnectWeb(nullptr, "::1");
  web.LogOn(VordaClient::Identity("Browser", 3));
  ASSERT_TRUE(WaitFor(web, Msg_UAre));
  VordaClient& four = LogOnFrom("127.0.0.1", "Four", 4);
  ASSERT_NE(UserOf(web), nullptr);
  EXPECT_EQ(UserOf(web)->address, "::1");
  Take(web);
  web.Talk("from the browser");
  Settle();
  EXPECT_EQ(Heard(four), Strings{"<Browser> from the browser"});
}

// Eight HTTP connections at most, so an address holds two: over IPv6 as over IPv4.
TEST_F(IPv6Test, TheWebListenersShareOfOneAddressHoldsOverIPv6) {
  gWeb.connections = 8;
  Start();
  StartWeb("::");
  std::vector<std::unique_ptr<ClientTransport>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<ClientTransport>());
    ASSERT_EQ(held.back()->Connect("::1", webPort), 0);
  }
  Settle(30);
  int shut = 0;
  for (auto& t : held) {
    t->Poll();
    shut += t->closed() ? 1 : 0;
  }
  EXPECT_EQ(shut, 2);
  ClientTransport four;
  ASSERT_EQ(four.Connect("127.0.0.1", webPort), 0);
  Settle(30);
  four.Poll();
  EXPECT_FALSE(four.closed());
}

// The real vordachat, in line mode, reaches the site by an IPv6 address in brackets.
TEST_F(IPv6Test, VordachatComesOverIPv6) {
  Start("::");
  VordaClient& four = LogOnFrom("127.0.0.1", "Four", 1);
  ChildProcess bot(VORDAD_CHAT_BIN, {"-n", "Bot", "[::1]:" + std::to_string(port)});
  bot.Write("hello over six\n");
  bot.CloseInput();
  ASSERT_TRUE(PumpUntil([&] { return bot.Exited().has_value(); }));
  EXPECT_EQ(bot.Exited(), 0) << bot.Output();
  Settle();
  EXPECT_EQ(Heard(four), Strings{"<Bot> hello over six"});
  EXPECT_TRUE(Contains(Log(), " from [::1]\n"));

  // Refused, it names the site as it was given.
  std::string closed = std::to_string(FreeLoopbackPort());
  ChildProcess refused(VORDAD_CHAT_BIN, {"-n", "Bot", "[::1]:" + closed});
  ASSERT_TRUE(::WaitFor([&] { return refused.Exited().has_value(); }));
  EXPECT_EQ(refused.Exited(), 1);
  EXPECT_EQ(refused.Output(), "cannot connect to [::1]:" + closed + ": Connection refused\n");
}

// A real server started with -b :: serves vordactl over [::1] and an IPv4 user at once.
TEST(IPv6Process, ServerOnBothFamiliesServesVordactlOverIPv6) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  TempDir dir;
  dir.write("vorda.conf", "<sitename address=127.0.0.1 port=1>Six Site</sitename>\n"
                          "<room id=100 name=\"Hall\" gate desc= src=>\n</room>\n");
  {
    ScopedChdir in(dir.path());
    gAuthUsers = {{CStr32("Boss"), CStr32(usHashPassword("b0ss")), 0, 2}};
    ASSERT_EQ(usSaveAuths(), 0);
    gAuthUsers.clear();
  }
  int port = FreeLoopbackPort();
  ServerProcess server(VORDAD_SERVER_BIN, {"-f", "-b", "::", "-p", std::to_string(port)},
                       dir.path());
  ASSERT_TRUE(WaitFor([&] { return Contains(dir.read("vorda.log"), "Listening socket"); }))
      << dir.read("vorda.log");
  EXPECT_TRUE(Contains(dir.read("vorda.log"), "Bind Address [::] " + std::to_string(port)));

  VordaClient four;
  ASSERT_EQ(four.Connect("127.0.0.1", static_cast<std::uint16_t>(port)), 0);
  four.LogOn(VordaClient::Identity("Four", 7));
  ASSERT_TRUE(WaitFor([&] {
    four.PollWait(10);
    return four.closed() || std::any_of(four.inbox().begin(), four.inbox().end(),
                                        [](auto& m) { return m.code == Msg_UAre; });
  }));

  std::filesystem::create_directory(dir.file("ctl"));
  ServerProcess ctl(VORDAD_CTL_BIN,
                    {"-H", "[::1]:" + std::to_string(port), "-u", "Boss", "-P", "b0ss", "users"},
                    dir.file("ctl"));
  EXPECT_EQ(ctl.wait(std::chrono::seconds(30)), 0) << dir.read("ctl/stderr.txt");
  EXPECT_TRUE(Contains(dir.read("ctl/stdout.txt"), "Four")) << dir.read("ctl/stdout.txt");
  std::string log = dir.read("vorda.log");
  EXPECT_TRUE(Contains(log, " from 127.0.0.1\n")) << log;
  EXPECT_TRUE(Contains(log, " from [::1]\n")) << log;
  // The bind address given is written back as it was given.
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 0);
  EXPECT_TRUE(Contains(dir.read("vorda.conf"), "<sitename address=:: port=" + std::to_string(port)))
      << dir.read("vorda.conf");
}

}  // namespace
