// The network layer in-process: real sockets on loopback, passes pumped with no wait, clients
// from the client library.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/transport.h"
#include "common/cipher.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/connection.h"
#include "net/net.h"
#include "net/ping.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks saw, in order.
struct Calls {
  // Each entry is built by event() as "kill <ref> <refcon>" or "open <ref> <refcon>", so a test
  // can compare the whole sequence, order included, against one exact vector.
  std::vector<std::string> log;
  // References in the order onNewUser saw them; its size also sets each refcon, so the first
  // accepted connection gets 1001 and the fifth 1005, the figures the kill expectations below use.
  std::vector<NWCnctRef> accepted;
  // Zero admits every connection; any other value makes onNewUser return it at once, recording
  // nothing.
  int refuse = 0;  // what the new-user callback returns
};
// The callbacks are plain function pointers with no context argument, so they reach the running
// fixture's Calls through this global, which SetUp repoints each time.
Calls* gCalls = nullptr;

std::string event(const char* what, NWCnctRef c, std::uint32_t refcon) {
  return std::string(what) + " " + std::to_string(c) + " " + std::to_string(refcon);
}

// Accepting records the reference and numbers the refcon from the count, e.g. the third accepted
// connection gets 1003; a refusal leaves both the list and *refcon untouched.
int onNewUser(NWCnctRef c, std::uint32_t* refcon) {
  if (gCalls->refuse) return gCalls->refuse;
  gCalls->accepted.push_back(c);
  *refcon = 1000 + static_cast<std::uint32_t>(gCalls->accepted.size());
  return 0;
}
// Kill and open both append to the same log, so one pass that does both shows which came first.
int onKill(NWCnctRef c, std::uint32_t refcon) {
  gCalls->log.push_back(event("kill", c, refcon));
  return 0;
}
int onOpen(NWCnctRef c, std::uint32_t refcon) {
  gCalls->log.push_back(event("open", c, refcon));
  return 0;
}

// The tests pass 16 as the length of a block(), so they rely on kEnBlockSize being 16.
std::string block(char fill) { return std::string(kEnBlockSize, fill); }

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A loopback (or other local) address of either family, with port 0.
sockaddr_storage localAddress(const char* addr, socklen_t* len) {
  // Value-initialised, so the port stays 0 and a later bind picks a free port.
  sockaddr_storage a{};
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
  // IPv6 text is tried first; anything inet_pton rejects as IPv6 is read as IPv4. *len gets the
  // size of that family's struct, which bind and sendto need.
  if (inet_pton(AF_INET6, addr, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    *len = sizeof *v6;
  } else {
    v4->sin_family = AF_INET;
    inet_aton(addr, &v4->sin_addr);
    *len = sizeof *v4;
  }
  return a;
}

std::uint16_t portOf(const sockaddr_storage& a) {
  // Reads the port field of whichever family the address holds and converts it from network order.
  return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port
                                       : reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

// A plain listening socket standing in for a remote server.
struct Peer {
  int fd = -1;
  std::uint16_t port = 0;
  // Binds to port 0 and then asks getsockname which port the kernel gave, so each Peer has a port
  // nobody else holds.
  explicit Peer(const char* addr = "127.0.0.1") {
    socklen_t len = 0;
    sockaddr_storage a = localAddress(addr, &len);
    fd = socket(a.ss_family, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("peer listener");
    port = portOf(a);
  }
  ~Peer() { close(fd); }
  // Accepts one connection (blocking briefly); returns its socket and the source address.
  int accept(std::string* from) {
    // Waits at most 5 seconds, so a connection that never comes fails the test with -1 instead of
    // hanging it.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int s = ::accept(fd, reinterpret_cast<sockaddr*>(&a), &len);
    char text[kNwAddrTextSize];
    nwAddrText(nwPeerOf(reinterpret_cast<sockaddr*>(&a)), text);
    if (from) *from = text;
    return s;
  }
};

class NetTest : public ::testing::Test {
 protected:
  // gCalls and the log are set before any layer call, since callbacks may run and lines be logged
  // from then on; the log lands in the temporary directory where tests read it back.
  void SetUp() override {
    gCalls = &calls;
    gLogFileName = dir.file("vorda.log");
    OpenLog();
    NwShutdownForTest();
    // TCP and UDP must bind the same port number, and a port reported free can be taken before the
    // bind, so up to 20 ports are tried, each after a full shutdown and a fresh init with the
    // callbacks reinstalled.
    for (int tries = 0; tries < 20 && !port; ++tries) {
      NwShutdownForTest();
      NwSetUserCallbacks(onNewUser, onKill);
      ASSERT_EQ(NwInit(), 0);
      auto p = static_cast<std::uint16_t>(FreeLoopbackPort());
      if (NwListen("127.0.0.1", p) == 0 && NwUDPListen("127.0.0.1", p, &udp, MaUDPRawRecv, 0) == 0)
        port = p;
    }
    ASSERT_NE(port, 0);
  }
  // Shuts the layer down before the log closes, thaws any clock a test froze, and restores the
  // default log name for whatever runs next.
  void TearDown() override {
    NwShutdownForTest();
    ClockThaw();
    CloseLog();
    gLogFileName = "vorda.log";
  }

  // Runs passes and polls the clients until done() holds; false after 10 seconds.
  bool Pump(const std::function<bool()>& done, std::vector<ClientTransport*> clients = {}) {
    // Each round runs one pass with no wait and lets each client move its bytes; the short sleep
    // keeps the loop from spinning while the kernel delivers.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      NWIdle(0);
      for (ClientTransport* c : clients) c->Poll();
      usleep(50);
    }
    return true;
  }

  // Connects c and returns the server's reference for it.
  NWCnctRef Accept(ClientTransport& c) {
    // Counting from the current size lets Accept be called after earlier connections; 0 on timeout
    // lets callers stop with ASSERT_NE.
    std::size_t before = calls.accepted.size();
    EXPECT_EQ(c.Connect("127.0.0.1", port), 0);
    bool ok = Pump([&] { return calls.accepted.size() > before; }, {&c});
    EXPECT_TRUE(ok) << "no accept";
    return ok ? calls.accepted.back() : 0;
  }

  // Takes every ready byte of a connection.
  static std::string Received(NWCnctRef c) {
    // The delivered length can be smaller than the count asked for, so the string is cut to what
    // came back.
    std::uint32_t n = NwCheckDataWaiting(c);
    std::string s(n, '\0');
    EXPECT_EQ(NwGetReceivedData(c, s.data(), &n), 0);
    s.resize(n);
    return s;
  }

  TempDir dir;
  Calls calls;
  std::uint16_t port = 0;
  // The UDP listener's reference, kept so a test can show that queueing TCP data on it is refused.
  NWCnctRef udp = 0;
};

TEST_F(NetTest, PartialBlockWaitsForTheRestOfItsBytes) {
  ClientTransport c;
  NWCnctRef ref = Accept(c);
  ASSERT_NE(ref, 0u);
  char ip[kNwAddrTextSize];
  NwGetIPAddress(ref, ip);
  EXPECT_STREQ(ip, "127.0.0.1");

  // Salt, then 20 of the 32 enciphered bytes of two blocks.
  const std::string plain = block('A') + block('B');
  std::string wire = plain;
  EnStream enc;
  enc.Start(EnStream::Role::Send, 200);
  enc.Encrypt(reinterpret_cast<std::uint8_t*>(wire.data()), wire.size());
  c.SendRaw("\xc8", 1);
  c.SendRaw(wire.data(), 20);
  // The raw level counts all 20 enciphered bytes, but only the first whole block is deciphered and
  // offered; the other 4 wait for their block to complete.
  ASSERT_TRUE(Pump([&] { return nwFind(ref)->rcvRawBufferLvl == 20; }, {&c}));
  EXPECT_EQ(NwCheckDataWaiting(ref), 16u);

  // Asking for more than is ready delivers what is ready.
  std::string got(64, '\0');
  std::uint32_t len = 64;
  EXPECT_EQ(NwGetReceivedData(ref, got.data(), &len), 0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(got.substr(0, len), block('A'));
  len = 64;
  EXPECT_EQ(NwGetReceivedData(ref, got.data(), &len), 0);
  EXPECT_EQ(len, 0u);

  // These 12 bytes join the 4 held back, making the second 16-byte block whole.
  c.SendRaw(wire.data() + 20, 12);
  ASSERT_TRUE(Pump([&] { return NwCheckDataWaiting(ref) == 16; }, {&c}));
  EXPECT_EQ(Received(ref), block('B'));
  EXPECT_EQ(nwFind(ref)->recvBuffer.data(), nullptr);  // drained: given back
}

// The queue grows by doubling, is written from its front, and its buffer is given back as soon
// as a write empties it; the next queue starts from a spare buffer.
TEST_F(NetTest, FirstQueueCarriesTheSaltAndTheBufferIsGivenBackWhenDrained) {
  // Freezing the clock makes the salt, and so the enciphered bytes, the same on every run;
  // TearDown thaws it.
  ClockFreeze(255 * 40000);  // salt 0, the worked example's
  ClientTransport c;
  NWCnctRef ref = Accept(c);
  ASSERT_NE(ref, 0u);
  const NwCnctRec* rec = nwFind(ref);

  // The first data on a connection is preceded by one salt byte: 16 bytes of data make a level of
  // 17.
  ASSERT_EQ(NwQueData(ref, "abcdefghijklmnop", 16), 0);
  EXPECT_EQ(rec->sndBufferLvl, 17u);
  // The salt byte, then the 16 enciphered bytes of "abcdefghijklmnop".
  const std::uint8_t expected[] = {0x00, 0x39, 0xfc, 0x33, 0xbd, 0x35, 0x24, 0xc0, 0xad,
                                   0xd9, 0x1e, 0xb2, 0x2d, 0x55, 0x4e, 0x47, 0x09};
  EXPECT_EQ(std::memcmp(rec->sendBuffer.data(), expected, sizeof expected), 0);

  std::string big(40000, 'z');
  // Later blocks carry no salt: 17 + 16 = 33.
  ASSERT_EQ(NwQueData(ref, block('x').data(), 16), 0);
  EXPECT_EQ(rec->sndBufferLvl, 33u);
  std::uint32_t first = rec->sndBufferSize;
  EXPECT_GE(first, 33u);
  // 40000 is a whole number of 16-byte blocks, and far past the first buffer, so the queue must
  // grow to hold all 40033 bytes.
  ASSERT_EQ(NwQueData(ref, big.data(), static_cast<std::uint32_t>(big.size())), 0);
  EXPECT_EQ(nwQueued(rec), 33u + big.size());
  EXPECT_GE(rec->sndBufferSize, 33u + big.size());

  std::size_t total = 16 + 16 + big.size();
  ASSERT_TRUE(Pump([&] { return c.Available() == total; }, {&c}));
  EXPECT_EQ(c.Take(), "abcdefghijklmnop" + block('x') + big);
  EXPECT_EQ(nwQueued(rec), 0u);
  EXPECT_EQ(rec->sendBuffer.data(), nullptr);  // drained: given back
  EXPECT_EQ(rec->sndBufferSize, 0u);
  // A new queue after a drain starts with no salt: exactly 16 bytes.
  ASSERT_EQ(NwQueData(ref, block('y').data(), 16), 0);
  EXPECT_EQ(nwQueued(rec), 16u);
  ASSERT_TRUE(Pump([&] { return c.Available() == 16; }, {&c}));
  EXPECT_EQ(c.Take(), block('y'));

  // Bad references and lengths queue nothing.
  EXPECT_EQ(NwQueData(0, block('x').data(), 16), -50);
  EXPECT_EQ(NwQueData(ref, "abc", 3), -50);
  EXPECT_EQ(NwQueData(udp, block('x').data(), 16), -50);
  EXPECT_EQ(rec->sndBufferLvl, 0u);
}

TEST_F(NetTest, FlaggedConnectionIsNeitherReadNorQueuedButKeepsItsSocket) {
  ClientTransport c;
  NWCnctRef ref = Accept(c);
  ASSERT_NE(ref, 0u);
  // Once flagged, queueing still returns 0 but stores nothing, and passes stop reading the socket;
  // the socket stays open until NwClose removes the record.
  NwFlagErrorDiscnct(ref);
  EXPECT_EQ(NwQueData(ref, block('q').data(), 16), 0);
  EXPECT_EQ(nwFind(ref)->sndBufferLvl, 0u);

  c.Send(block('r').data(), 16);
  c.Poll();
  for (int i = 0; i < 50; ++i) NWIdle(1);
  EXPECT_EQ(nwFind(ref)->rcvRawBufferLvl, 0u);
  EXPECT_GE(nwFind(ref)->cnct_socket, 0);
  EXPECT_FALSE(c.closed());

  NwClose(ref);
  EXPECT_EQ(nwFind(ref), nullptr);
  // A second close of a reference already removed finds no record and changes nothing.
  NwClose(ref);  // no longer in the list: ignored
  ASSERT_TRUE(Pump([&] { return c.closed(); }, {&c}));
}

TEST_F(NetTest, ReadChannelWakesTheWaitUntilRemoved) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe is readable before the wait starts, so a 30-second NWIdle returning well inside 10
  // seconds shows the channel woke it.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  using Clock = std::chrono::steady_clock;
  NwAddReadChannel(fds[0]);
  auto start = Clock::now();
  NWIdle(30000);
  EXPECT_LT(Clock::now() - start, 10s);

  NwRmvReadChannel(fds[0]);  // still readable, but no longer a reason to wake
  start = Clock::now();
  NWIdle(200);
  // Removed, the still-readable pipe no longer ends the wait: a 200 ms NWIdle lasts at least 150
  // ms, a margin for timer slack.
  EXPECT_GE(Clock::now() - start, 150ms);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(NetTest, DebugLogTracesClosingAndFindsTheListSound) {
  gDebugFlag = 1;
  ClientTransport a, b, c;
  // The comma operator connects a and keeps b's reference, so the closed record sits between two
  // others in the list.
  NWCnctRef middle = (Accept(a), Accept(b));
  Accept(c);
  NwClose(middle);
  gDebugFlag = 0;
  std::string log = dir.read("vorda.log");
  std::size_t removing = log.find("removing connection");
  std::size_t closing = log.find("closing connection");
  std::size_t removed = log.find("connection removed");
  // All three debug lines must appear, in the order removing, closing, removed, and no "failed
  // verify" line may follow.
  EXPECT_TRUE(removing < closing && closing < removed && removed != std::string::npos);
  EXPECT_EQ(log.find("failed verify"), std::string::npos);
}

// A burst of connections is taken in one pass, not one a pass behind everything else.
TEST_F(NetTest, ClientsConnectingAtOnceAreAcceptedInOnePass) {
  ClientTransport a, b;
  ASSERT_EQ(a.Connect("127.0.0.1", port), 0);
  ASSERT_EQ(b.Connect("127.0.0.1", port), 0);
  // Both sockets writable means both handshakes are done and both wait in the backlog before the
  // single pass.
  pollfd both[] = {{a.fd(), POLLOUT, 0}, {b.fd(), POLLOUT, 0}};
  auto end = std::chrono::steady_clock::now() + 5s;
  while ((both[0].revents & POLLOUT) == 0 || (both[1].revents & POLLOUT) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    poll(both, 2, 10);
  }
  NWIdle(0);
  EXPECT_EQ(calls.accepted.size(), 2u);
}

TEST_F(NetTest, OutOfDescriptorsShedsTheWaitingConnectionInsteadOfSpinning) {
  ClientTransport first, shed, later;
  // From the first accept on, the layer holds a spare descriptor; the test expects it to be given
  // up to shed the waiting connection.
  Accept(first);  // the layer holds its reserve descriptor from here on
  ASSERT_EQ(shed.Connect("127.0.0.1", port), 0);
  pollfd connected{shed.fd(), POLLOUT, 0};
  ASSERT_EQ(poll(&connected, 1, 5000), 1);

  std::vector<int> filler;
  // Opens /dev/null until the process runs out of descriptors (EMFILE), stopping at 100000 in case
  // the limit is huge.
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0 && filler.size() < 100000;) filler.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  // One pass while out of descriptors: the waiting connection is closed rather than left pending,
  // and the fillers are freed before anything else is checked.
  NWIdle(0);
  for (int fd : filler) close(fd);

  EXPECT_EQ(calls.accepted.size(), 1u);
  EXPECT_NE(dir.read("vorda.log").find("out of descriptors"), std::string::npos);
  char byte;
  pollfd closed{shed.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&closed, 1, 5000), 1);
  ssize_t got = recv(shed.fd(), &byte, 1, 0);  // the shed client sees the connection end
  // The shed client sees either an orderly end or a reset, depending on how the kernel closed it.
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got;

  Accept(later);  // and the listener serves the next client as usual
  EXPECT_EQ(calls.accepted.size(), 2u);
}

TEST_F(NetTest, RefusedNewUserClosesTheConnection) {
  // Any nonzero value refuses; -108 is only returned back through onNewUser.
  calls.refuse = -108;
  ClientTransport c;
  ASSERT_EQ(c.Connect("127.0.0.1", port), 0);
  ASSERT_TRUE(Pump([&] { return c.closed(); }, {&c}));
  // After the refusal the connection list holds only the UDP listener: no record of the refused
  // connection is left.
  EXPECT_EQ(gConnectList->type, NWUDPListen);  // only the UDP socket is left
  EXPECT_EQ(gConnectList->nextCnctn, nullptr);
}

TEST_F(NetTest, OpenConnectsToThePortOfTheUrlAndIgnoresThePath) {
  Peer peer;
  NWCnctRef ref = 0;
  std::string url = "127.0.0.1:" + std::to_string(peer.port) + "/some/path";
  // The path after the port is ignored; the open callback gets refcon 77 once the connection is
  // made.
  ASSERT_EQ(NwOpen(url.c_str(), onOpen, onKill, 77, &ref), 0);
  ASSERT_TRUE(Pump([&] { return contains(calls.log, event("open", ref, 77)); }));

  int s = peer.accept(nullptr);
  ASSERT_GE(s, 0);
  ASSERT_EQ(NwQueData(ref, block('d').data(), 16), 0);
  std::string wire;
  ASSERT_TRUE(Pump([&] {
    char buf[64];
    ssize_t n = recv(s, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) wire.append(buf, n);
    // One queued block reaches the peer as 17 bytes: the salt, then 16 enciphered bytes.
    return wire.size() == 17;
  }));
  EnStream dec;
  // The peer deciphers with the salt it read from the first byte, as the server does for incoming
  // connections.
  dec.Start(EnStream::Role::Receive, static_cast<std::uint8_t>(wire[0]));
  dec.Decrypt(reinterpret_cast<std::uint8_t*>(wire.data() + 1), 16);
  EXPECT_EQ(wire.substr(1), block('d'));
  close(s);
}

TEST_F(NetTest, OpenRefusesMalformedUrlsAndUnknownHosts) {
  struct Case {
    const char* url;
    int result;
  } cases[] = {{"127.0.0.1:", -50},      {"127.0.0.1:http", -50}, {"127.0.0.1:70000", -50},
               {"127.0.0.1:0/x", -50},   {"no-such-host.invalid", -1}, {"", -1}};
  for (const Case& k : cases)
    EXPECT_EQ(NwOpen(k.url, onOpen, onKill, 0), k.result) << k.url;
  EXPECT_EQ(gConnectList->type, NWUDPListen);  // no record left behind
  EXPECT_EQ(gConnectList->nextCnctn, nullptr);
  // The lookup is logged, and none of the failures leaves a record in the list.
  EXPECT_NE(dir.read("vorda.log").find("looking up host address"), std::string::npos);
}

TEST_F(NetTest, RefusedOutgoingConnectionKillsThenOpensInTheSamePass) {
  auto closedPort = static_cast<std::uint16_t>(FreeLoopbackPort());
  NWCnctRef ref = 0;
  std::string url = "127.0.0.1:" + std::to_string(closedPort);
  // A port found free and not listened on, so the connect is refused.
  ASSERT_EQ(NwOpen(url.c_str(), onOpen, onKill, 5, &ref), 0);
  ASSERT_TRUE(Pump([&] { return !calls.log.empty(); }));  // one pass sees it all
  // The refusal comes to light in one pass, which calls kill and then open; the record stays,
  // flagged, until NwClose.
  EXPECT_EQ(calls.log, (std::vector<std::string>{event("kill", ref, 5), event("open", ref, 5)}));
  EXPECT_TRUE(nwFind(ref)->errDscnct);
  NwClose(ref);
  EXPECT_EQ(nwFind(ref), nullptr);
}

TEST_F(NetTest, OutgoingConnectionsLeaveFromTheBindAddress) {
  struct Case {
    const char* bind;
    const char* source;
  } cases[] = {{"127.0.0.3", "127.0.0.3"}, {"0.0.0.0", "127.0.0.1"}};
  for (const Case& k : cases) {
    // Each case shuts down the fixture's listeners first, so only the bind address under test is
    // in force.
    NwShutdownForTest();
    ASSERT_EQ(NwListen(k.bind, static_cast<std::uint16_t>(FreeLoopbackPort())), 0);
    Peer peer;
    std::string url = "127.0.0.1:" + std::to_string(peer.port);
    ASSERT_EQ(NwOpen(url.c_str(), onOpen, onKill, 0), 0);
    std::string from;
    int s = peer.accept(&from);
    EXPECT_GE(s, 0);
    EXPECT_EQ(from, k.source) << k.bind;
    close(s);
  }
}

// With an IPv6 bind address, IPv4 destinations are reached unbound, and IPv6 ones, given in
// brackets, leave from it.
TEST_F(NetTest, OutgoingConnectionsOfEitherFamily) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  NwShutdownForTest();
  ASSERT_EQ(NwListen("::1", static_cast<std::uint16_t>(FreeLoopbackPort())), 0);
  for (const char* at : {"127.0.0.1", "::1"}) {
    Peer peer(at);
    std::string url = (std::string(at) == "::1" ? "[::1]:" : "127.0.0.1:") +
                      std::to_string(peer.port) + "/path";
    NWCnctRef ref = 0;
    ASSERT_EQ(NwOpen(url.c_str(), onOpen, onKill, 0, &ref), 0) << url;
    std::string from;
    int s = peer.accept(&from);
    EXPECT_GE(s, 0) << url;
    EXPECT_EQ(from, at) << url;
    char ip[kNwAddrTextSize];
    NwGetIPAddress(ref, ip);
    EXPECT_STREQ(ip, at);
    close(s);
  }
  // An unclosed bracket, junk after the bracket, an empty port or a port over 65535 give -50.
  for (const char* url : {"[::1", "[::1]x:80", "[::1]:", "[::1]:99999"})
    EXPECT_EQ(NwOpen(url, onOpen, onKill, 0), -50) << url;
  // Brackets holding an IPv4 address, an invalid IPv6 address or nothing give -1.
  for (const char* url : {"[127.0.0.1]:80", "[no::such::address]:80", "[]:80"})
    EXPECT_EQ(NwOpen(url, onOpen, onKill, 0), -1) << url;
}

TEST_F(NetTest, ListenerFailureIsLoggedAndTheListenerIsNotInheritedByPrograms) {
  // A second listener on a port in use returns the errno value EADDRINUSE; a host that does not
  // resolve returns -1.
  EXPECT_EQ(NwListen("127.0.0.1", port), EADDRINUSE);
  EXPECT_EQ(NwListen("no-such-host.invalid", port), -1);
  EXPECT_NE(dir.read("vorda.log").find("Unable to establish listening socket"), std::string::npos);
  ASSERT_GE(gTCPListenSocket, 0);
  // The first listener keeps its socket, marked close-on-exec so started programs do not inherit
  // it.
  EXPECT_TRUE(fcntl(gTCPListenSocket, F_GETFD) & FD_CLOEXEC);
  ClientTransport c;
  EXPECT_NE(Accept(c), 0u);  // the first listener still serves
}

TEST_F(NetTest, FullReceiveBufferIsNotReadUntilTheReaderMakesRoom) {
  ClientTransport c;
  NWCnctRef ref = Accept(c);
  ASSERT_NE(ref, 0u);
  std::string plain;
  // 2500 blocks make 40000 bytes, more than the raw receive buffer holds.
  for (int i = 0; i < 2500; ++i) plain += block(static_cast<char>('a' + i % 26));
  ASSERT_EQ(c.Send(plain.data(), plain.size()), 0);
  ASSERT_TRUE(Pump([&] { return nwFind(ref)->rcvRawBufferLvl == limits::kConnRecvBuffer; }, {&c}));
  for (int i = 0; i < 20; ++i) NWIdle(1);
  // With the buffer full, 20 more passes read nothing from the socket; the rest stays in the
  // kernel until the reader makes room.
  EXPECT_EQ(nwFind(ref)->rcvRawBufferLvl, limits::kConnRecvBuffer);

  std::string got;
  // Draining in turn lets reading resume; all 40000 bytes must arrive whole and in order.
  ASSERT_TRUE(Pump([&] {
    got += Received(ref);
    return got.size() == plain.size();
  }, {&c}));
  EXPECT_EQ(got, plain);
}

TEST_F(NetTest, SlowReaderPastTheQueueCapIsDroppedAlone) {
  ClientTransport slow, other;
  NWCnctRef slowRef = Accept(slow);
  NWCnctRef otherRef = Accept(other);
  ASSERT_NE(slowRef, 0u);
  ASSERT_NE(otherRef, 0u);
  std::string chunk(64 * 1024, 's');
  std::size_t queued = 0;
  // No pass runs between queues, so nothing is written and the queue only grows; the loop stops
  // once the layer flags the connection, or just past the cap.
  while (!nwFind(slowRef)->errDscnct && queued <= limits::kMaxSendQueue) {
    ASSERT_EQ(NwQueData(slowRef, chunk.data(), static_cast<std::uint32_t>(chunk.size())), 0);
    queued += chunk.size();
  }
  EXPECT_TRUE(nwFind(slowRef)->errDscnct);
  EXPECT_EQ(nwFind(slowRef)->sendBuffer.data(), nullptr);
  // Going past the cap flags the connection, gives its buffer back and calls kill once with its
  // refcon, 1001.
  EXPECT_EQ(calls.log, (std::vector<std::string>{event("kill", slowRef, 1001)}));

  ASSERT_EQ(NwQueData(otherRef, block('o').data(), 16), 0);
  ASSERT_TRUE(Pump([&] { return other.Available() == 16; }, {&other}));
  EXPECT_EQ(other.Take(), block('o'));
}

// A write to a peer that has closed succeeds, and the next one meets a broken pipe when no read
// found the end first (as when a busy pass writes to more connections than it reads): the
// user is killed, and its leaving is no error in the log.
TEST_F(NetTest, WriteToAPeerThatLeftKillsItWithoutAnErrorLine) {
  ClientTransport leaver;
  NWCnctRef ref = Accept(leaver);
  ASSERT_NE(ref, 0u);
  leaver.Close();
  auto end = std::chrono::steady_clock::now() + 10s;
  while (calls.log.empty() && std::chrono::steady_clock::now() < end) {
    NwQueData(ref, block('w').data(), 16);
    // NwFlush writes without reading, so the peer's end is found only through a failed write,
    // retried every millisecond for up to 10 seconds.
    NwFlush();  // writes, with no pass to read the peer's end first
    usleep(1000);
  }
  EXPECT_EQ(calls.log, (std::vector<std::string>{event("kill", ref, 1001)}));
  std::string log = dir.read("vorda.log");
  // The leaving is logged, if at all, without any "Error" line.
  EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

// Peers that send garbage, half a block, nothing, or reset mid-stream; a good client beside
// them is served as usual and only the reset one is killed.
TEST_F(NetTest, MisbehavingPeersDisturbNoOtherConnection) {
  ClientTransport good, garbage, half, silent, resetter;
  // Refcons follow accept order, so the resetter, accepted fifth, has 1005.
  NWCnctRef goodRef = Accept(good), garbageRef = Accept(garbage), halfRef = Accept(half);
  NWCnctRef silentRef = Accept(silent), resetRef = Accept(resetter);

  std::string junk(1000, '\0');
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 17);
  garbage.SendRaw(junk.data(), junk.size());  // first byte is taken as the salt
  // Salt 0x07 and 8 bytes: half a block, so nothing is ever offered.
  half.SendRaw("\x07" "12345678", 9);
  resetter.Send(block('r').data(), 16);
  resetter.SendRaw("xyz", 3);
  // The resetter's raw level of 19 is one 16-byte block plus the 3 stray bytes; the reset follows
  // only once both are held.
  ASSERT_TRUE(Pump([&] { return nwFind(resetRef)->rcvRawBufferLvl == 19; }, {&resetter}));
  resetter.Close(true);

  good.Send(block('g').data(), 16);
  ASSERT_TRUE(Pump([&] {
    return NwCheckDataWaiting(goodRef) == 16 && nwFind(garbageRef)->rcvRawBufferLvl == 999 &&
           nwFind(halfRef)->rcvRawBufferLvl == 8 && !calls.log.empty();
  }, {&good, &garbage, &half}));
  EXPECT_EQ(calls.log, (std::vector<std::string>{event("kill", resetRef, 1005)}));
  // The garbage peer's 999 bytes after the salt hold 62 whole blocks (992 bytes) and 7 left over.
  EXPECT_EQ(NwCheckDataWaiting(garbageRef), 992u);
  EXPECT_EQ(NwCheckDataWaiting(halfRef), 0u);
  EXPECT_EQ(NwCheckDataWaiting(silentRef), 0u);
  // A peer that never sent a byte never gave a salt, so its cipher was never started.
  EXPECT_FALSE(nwFind(silentRef)->deCipher.started());

  std::vector<NWCnctRef> withData;
  NwConnectionsWithData(withData);
  // Only connections with deciphered bytes are listed, newest first; the half and silent peers
  // have none.
  EXPECT_EQ(withData, (std::vector<NWCnctRef>{resetRef, garbageRef, goodRef}));  // newest first

  EXPECT_EQ(Received(goodRef), block('g'));
  ASSERT_EQ(NwQueData(goodRef, block('h').data(), 16), 0);
  ASSERT_TRUE(Pump([&] { return good.Available() == 16; }, {&good}));
  EXPECT_EQ(good.Take(), block('h'));
  NwClose(resetRef);
  EXPECT_EQ(nwFind(resetRef), nullptr);
  EXPECT_NE(nwFind(silentRef), nullptr);
}

TEST_F(NetTest, ThousandsOfConnectionsAtOnce) {
  constexpr int kClients = 2000;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Each connection needs a descriptor at each end, plus room for the listeners, log and test.
  constexpr rlim_t kNeeded = 2 * kClients + 200;
  if (lim.rlim_max < kNeeded) GTEST_SKIP() << "descriptor limit too low: " << lim.rlim_max;
  rlimit raised{std::max<rlim_t>(lim.rlim_cur, kNeeded), lim.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

  std::vector<std::unique_ptr<ClientTransport>> clients;
  // In small batches: the listen backlog is short and each pass accepts one.
  for (int i = 0; i < kClients; i += 10) {
    std::vector<ClientTransport*> batch;
    for (int j = i; j < i + 10; ++j) {
      clients.push_back(std::make_unique<ClientTransport>());
      ASSERT_EQ(clients.back()->Connect("127.0.0.1", port), 0);
      batch.push_back(clients.back().get());
    }
    ASSERT_TRUE(Pump([&] { return calls.accepted.size() == static_cast<std::size_t>(i + 10); }, batch));
  }
  int highest = 0;
  for (NWCnctRef ref : calls.accepted) highest = std::max(highest, nwFind(ref)->cnct_socket);
  // Descriptor numbers above 1023 must be in use and served like the rest.
  EXPECT_GT(highest, 1023);

  // Each client sends its number; the server echoes every block back on its connection.
  for (int i = 0; i < kClients; ++i) {
    std::string msg = block(' ');
    // snprintf writes "client N" and a terminating zero into the 16-byte block; sender and checker
    // build it the same way.
    std::snprintf(msg.data(), msg.size(), "client %d", i);
    ASSERT_EQ(clients[i]->Send(msg.data(), msg.size()), 0);
    clients[i]->Poll();
  }
  std::size_t echoed = 0;
  std::vector<NWCnctRef> ready;
  ASSERT_TRUE(Pump([&] {
    NwConnectionsWithData(ready);
    for (NWCnctRef ref : ready) {
      // A connection whose block has not fully arrived is skipped until a later round.
      if (NwCheckDataWaiting(ref) < 16) continue;
      std::string msg = Received(ref);
      EXPECT_EQ(NwQueData(ref, msg.data(), 16), 0);
      ++echoed;
    }
    return echoed == kClients;
  }));
  for (int i = 0; i < kClients; ++i) {
    std::string msg = block(' ');
    std::snprintf(msg.data(), msg.size(), "client %d", i);
    ASSERT_TRUE(Pump([&] { return clients[i]->Available() == 16; }, {clients[i].get()}));
    EXPECT_EQ(clients[i]->Take(), msg);
  }
  EXPECT_TRUE(calls.log.empty());
}

// ---- UDP ----

std::array<std::uint8_t, 10> pongBytes(const char* addr, std::uint16_t port) {
  // A bare IPv4 sender address with its port, handed to MaBuildPong.
  sockaddr_storage from{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&from);
  v4->sin_family = AF_INET;
  inet_aton(addr, &v4->sin_addr);
  v4->sin_port = htons(port);
  return MaBuildPong(from);
}

TEST(Ping, PongCarriesTheSenderAddressAndPort) {
  // "PONG", the four address bytes, then the port high byte first: 40000 is 0x9C40.
  EXPECT_EQ(pongBytes("10.20.30.40", 40000),
            (std::array<std::uint8_t, 10>{'P', 'O', 'N', 'G', 10, 20, 30, 40, 0x9c, 0x40}));
}

// A UDP socket of a client, bound to a port of its own on a loopback address (127.0.0.1 or
// ::1), sending to the same address.
struct UdpClient {
  sockaddr_storage local{};
  socklen_t len = 0;
  int fd = -1;
  std::uint16_t port = 0;
  // Bound to port 0 and read back with getsockname; the larger send buffer lets datagrams up to
  // 65507 bytes go out.
  explicit UdpClient(const char* at = "127.0.0.1") {
    local = localAddress(at, &len);
    fd = socket(local.ss_family, SOCK_DGRAM, 0);
    bind(fd, reinterpret_cast<sockaddr*>(&local), len);
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    port = portOf(local);
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~UdpClient() { close(fd); }
  void send(std::uint16_t to, const std::string& bytes) const {
    // Copies the client's own address and changes only the port, so datagrams go to the same
    // loopback address.
    sockaddr_storage a = local;
    if (a.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&a)->sin6_port = htons(to);
    else
      reinterpret_cast<sockaddr_in*>(&a)->sin_port = htons(to);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), len),
              static_cast<ssize_t>(bytes.size()));
  }
  // One waiting datagram, or nothing.
  bool receive(std::string* out) const {
    // Larger than any UDP payload, so a datagram is never cut here.
    char buf[70000];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return false;
    out->assign(buf, static_cast<std::size_t>(n));
    return true;
  }
  std::string expectedPong() const {
    auto p = pongBytes("127.0.0.1", port);
    return std::string(p.begin(), p.end());
  }
};

TEST_F(NetTest, PingIsAnsweredAndEverythingElseIgnored) {
  UdpClient client;
  struct Case {
    std::string datagram;
    bool answered;
  } cases[] = {
      {"PING", true},
      {"PING with trailing bytes", true},
      {"PING" + std::string(65503, 'p'), true},  // cut to the receive buffer, still a ping
      {"", false},
      {"PIN", false},
      {"PONG", false},
      {"ping", false},
      {std::string(16384, 'x'), false},
      {std::string(16385, 'x'), false},
      {std::string(65507, 'x'), false},
  };
  for (const Case& k : cases) {
    client.send(port, k.datagram);
    // The first pong to arrive shows the case was read; for an answered case it is the case's own
    // pong and the second is the trailer's.
    client.send(port, "PING");  // delivered in order: once its pong is here, k was read
    std::string got;
    ASSERT_TRUE(Pump([&] { return client.receive(&got); })) << k.datagram.size();
    EXPECT_EQ(got, client.expectedPong());
    if (k.answered) {
      ASSERT_TRUE(Pump([&] { return client.receive(&got); })) << k.datagram.size();
      EXPECT_EQ(got, client.expectedPong());
    }
    // No third datagram: an ignored case got no pong, an answered one only one.
    EXPECT_FALSE(client.receive(&got)) << k.datagram.size();
  }
}

TEST_F(NetTest, SeveralWaitingPingsAreAnsweredInOnePass) {
  UdpClient client;
  for (int i = 0; i < 5; ++i) client.send(port, "PING");
  pollfd p{nwFind(udp)->cnct_socket, POLLIN, 0};
  // Waits until the socket is readable, then sleeps briefly so all five pings are in before the
  // one pass.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  usleep(20000);
  NWIdle(0);
  std::string got;
  int pongs = 0;
  for (int i = 0; i < 100 && pongs < 5; ++i) {
    if (client.receive(&got)) {
      EXPECT_EQ(got, client.expectedPong());
      ++pongs;
    } else {
      usleep(1000);
    }
  }
  EXPECT_EQ(pongs, 5);
}

// On "::" the UDP socket answers both families. The pong has room for an IPv4 address only:
// an IPv6 sender finds 0 there, and its port; an IPv4 sender its address as ever.
TEST_F(NetTest, PingsOfBothFamiliesAreAnsweredOnTheIPv6AnyAddress) {
  if (!HaveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  gDebugFlag = 1;
  NWCnctRef both = 0;
  std::uint16_t at = 0;
  // The ephemeral port may be taken between the check and the bind, so up to 20 ports are tried.
  for (int tries = 0; tries < 20 && !both; ++tries) {
    at = static_cast<std::uint16_t>(FreeLoopbackPort());
    if (NwUDPListen("::", at, &both, MaUDPRawRecv, 0) != 0) both = 0;
  }
  ASSERT_NE(both, 0u);
  UdpClient six("::1");
  UdpClient four("127.0.0.1");
  six.send(at, "PING");
  four.send(at, "PING");
  std::string sixPong, fourPong;
  ASSERT_TRUE(Pump([&] { return (sixPong.empty() ? six.receive(&sixPong) : true) &&
                                (fourPong.empty() ? four.receive(&fourPong) : true); }));
  gDebugFlag = 0;
  // The four address bytes are 0 for the IPv6 sender, then its port high byte first.
  EXPECT_EQ(sixPong, std::string("PONG\0\0\0\0", 8) + char(six.port >> 8) + char(six.port & 0xFF));
  EXPECT_EQ(fourPong, four.expectedPong());
  char hex[16];
  // The debug line shows the port as four uppercase hex digits after eight zeros for the address.
  std::snprintf(hex, sizeof hex, "%04X", six.port);
  std::string log = dir.read("vorda.log");
  EXPECT_NE(log.find("Sending to [::1] " + std::to_string(six.port) + " (00000000 " + hex + ")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Sending to 127.0.0.1 " + std::to_string(four.port)), std::string::npos)
      << log;
}

}  // namespace
