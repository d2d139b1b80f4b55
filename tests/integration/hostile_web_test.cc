// Rows of the hostile-client table about the web listener: broken WebSocket frames, a
// WebSocket user that stops reading or floods pings, requests too long or too slow, and more
// HTTP connections than the site takes. Each gets a clear refusal; the other users, one of
// them on a WebSocket too, never notice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "core/limits.h"
#include "support/hostile_site.h"

namespace {

using Clock = std::chrono::steady_clock;

// A raw WebSocket that got its "101", from the site's own address.
std::unique_ptr<WebPeer> openWebSocket(HostileSite& site) {
  auto peer = std::make_unique<WebPeer>();
  EXPECT_EQ(peer->Connect(static_cast<std::uint16_t>(site.webPort())), 0);
  peer->Send(WsHandshake());
  auto start = Clock::now();
  while (!ParseHttpReply(peer->received()) && !peer->closed() &&
         Clock::now() - start < std::chrono::seconds(10)) {
    peer->PollWait(5);
    site.Pump();
  }
  auto reply = ParseHttpReply(peer->received());
  EXPECT_TRUE(reply && reply->status == 101) << peer->received();
  return peer;
}

// Pumps until the server closed `peer`; the code of the close frame it sent first (0: none).
int closeCodeOf(HostileSite& site, WebPeer& peer) {
  auto start = Clock::now();
  while (!peer.closed() && Clock::now() - start < std::chrono::seconds(10)) {
    peer.PollWait(5);
    site.Pump();
  }
  EXPECT_TRUE(peer.closed());
  std::string_view bytes = peer.received();
  auto reply = ParseHttpReply(bytes);
  if (!reply) return 0;
  for (const WsFrameRec& f : WsReadFrames(bytes.substr(reply->length)))
    if (f.opcode == 8 && f.payload.size() >= 2)
      return static_cast<std::uint8_t>(f.payload[0]) << 8 | static_cast<std::uint8_t>(f.payload[1]);
  return 0;
}

// Frames no client may send: each closes its connection with the code that says why, before
// its payload is taken in.
void brokenFrames(HostileSite& site) {
  const struct {
    const char* what;
    std::string frame;
    int code;
  } kRows[] = {
      {"over the cap", WsFrame(2, "x", true, true, limits::kMaxWebSocketFrame + 1), 1009},
      {"far over the cap", WsFrame(2, "x", true, true, std::uint64_t{1} << 62), 1009},
      {"text", WsFrame(1, "hello"), 1003},
      {"unmasked", WsFrame(2, "abc", false), 1002},
      {"a continuation of nothing", WsFrame(0, "abc"), 1002},
      {"an unknown opcode", WsFrame(3, "abc"), 1002},
      {"a long ping", WsFrame(9, std::string(126, 'p')), 1002},
      {"a fragmented ping", WsFrame(9, "p", true, false), 1002},
  };
  for (const auto& row : kRows) {
    std::unique_ptr<WebPeer> peer = openWebSocket(site);
    peer->Send(row.frame);
    EXPECT_EQ(closeCodeOf(site, *peer), row.code) << row.what;
  }
  EXPECT_TRUE(site.LogHas("sent a frame over the cap, closed with 1009")) << site.Log();
}

// A WebSocket user asks for far more than it reads: its queue passes the cap and it alone is
// dropped, as a TCP user would be. Its requests are a few KiB compressed; what they make the
// server queue for it is its own (no relay budget), uncompressed, 6 MB.
void webReaderStops(HostileSite& site) {
  VordaClient& a = site.LogOnWeb("Attacker", HostileSite::kGate, false);
  PrCl_DataRec data;
  data.users = {a.self()};
  data.numTargets = 1;
  data.data.assign(250000, 'z');
  for (int i = 0; i < 24; ++i) a.SendRecord(Msg_Data, data, true);
  a.Poll();  // its requests leave; from here on it reads nothing
  auto start = Clock::now();
  while (!site.LogHas("Send queue over") && Clock::now() - start < std::chrono::seconds(20)) {
    for (VordaClient* b : site.bystanders()) {
      b->Poll();
      while (b->HasMessage()) b->Pop();
    }
    usleep(5000);
  }
  EXPECT_TRUE(site.LogHas("Send queue over")) << site.Log();
}

// Pings without end: each is answered (the last of those that wait, when the socket is full),
// the pinger stays connected, and the others are served.
void pingFlood(HostileSite& site) {
  std::unique_ptr<WebPeer> peer = openWebSocket(site);
  std::string pings;
  for (int i = 0; i < 200; ++i) pings += WsFrame(9, std::string(125, 'p'));
  for (int round = 0; round < 100; ++round) {
    peer->Send(pings);
    peer->PollWait(0);
    site.Pump();
  }
  site.PumpFor(200);
  peer->PollWait(0);
  EXPECT_FALSE(peer->closed());
  auto reply = ParseHttpReply(peer->received());
  ASSERT_TRUE(reply);
  std::vector<WsFrameRec> frames = WsReadFrames(std::string_view(peer->received()).substr(reply->length));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().opcode, 10);
  EXPECT_EQ(frames.back().payload, std::string(125, 'p'));
}

// A request line or headers past the cap get their status and the connection closes.
void oversizedRequests(HostileSite& site) {
  std::string longLine = HttpRequest("GET", "/" + std::string(20000, 'a'));
  std::string longHeaders = HttpRequest("GET", "/", "X-Long: " + std::string(20000, 'b') + "\r\n");
  std::string manyHeaders;
  for (int i = 0; i < 3000; ++i) manyHeaders += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(site.Fetch(longLine).status, 414);
  EXPECT_EQ(site.Fetch(longHeaders).status, 431);
  EXPECT_EQ(site.Fetch(HttpRequest("GET", "/", manyHeaders)).status, 431);
  EXPECT_EQ(site.Fetch(HttpRequest("GET", "/")).status, 200);
}

// A client that trickles its headers a byte at a time, and one that says nothing after its
// first request, are both cut off once the time for a request's headers has passed.
void slowHeaders(HostileSite& site) {
  WebPeer trickler, idle;
  ASSERT_EQ(trickler.Connect(static_cast<std::uint16_t>(site.webPort())), 0);
  ASSERT_EQ(idle.Connect(static_cast<std::uint16_t>(site.webPort()), "127.0.0.2"), 0);
  idle.Send(HttpRequest("GET", "/"));
  trickler.Send("GET / HTTP/1.1\r\n");
  auto start = Clock::now();
  auto limit = std::chrono::seconds(limits::kHttpHeaderSeconds + 5);
  while (!(trickler.closed() && idle.closed()) && Clock::now() - start < limit) {
    trickler.Send("X");  // a header that never ends, one byte a quarter second
    for (int i = 0; i < 50; ++i) {
      trickler.PollWait(0);
      idle.PollWait(0);
      site.Pump(5);
    }
  }
  EXPECT_TRUE(trickler.closed());
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(ParseHttpReply(idle.received()).value_or(HttpReply{}).status, 200);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(limits::kHttpHeaderSeconds - 2));
}

// Eight HTTP connections in all, two from one address: an address past its share is shut out
// at once and the others are still answered; past the total, a newcomer waits until the
// silent ones are cut off, then is answered.
void connectionCaps(HostileSite& site) {
  auto port = static_cast<std::uint16_t>(site.webPort());
  std::vector<std::unique_ptr<WebPeer>> held;
  auto open = [&](const std::string& from) {
    held.push_back(std::make_unique<WebPeer>());
    EXPECT_EQ(held.back()->Connect(port, from), 0);
    return held.back().get();
  };
  for (int i = 0; i < 6; ++i) open("127.0.0.1");
  site.PumpFor(300);
  for (auto& p : held) p->PollWait(0);
  int shut = 0;
  for (auto& p : held) shut += p->closed() ? 1 : 0;
  EXPECT_EQ(shut, 4) << "one address holds more than its share";
  EXPECT_EQ(site.Fetch(HttpRequest("GET", "/"), "127.0.0.2").status, 200);

  for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
    for (int i = 0; i < 2; ++i) open(from);
  site.PumpFor(300);
  auto start = Clock::now();
  HttpReply late = site.Fetch(HttpRequest("GET", "/"), "127.0.0.6", 30000);
  EXPECT_EQ(late.status, 200);
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(limits::kHttpHeaderSeconds - 2))
      << "answered past the total";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Web, Hostile,
    ::testing::Values(
        HostileCase{"BrokenWebSocketFrames", "", brokenFrames, nullptr},
        HostileCase{"WebSocketReaderStops", "", webReaderStops, nullptr},
        HostileCase{"WebSocketPingFlood", "", pingFlood, nullptr},
        HostileCase{"OversizedHttpRequests", "", oversizedRequests, nullptr},
        HostileCase{"SlowHttpHeaders", "", slowHeaders, nullptr},
        HostileCase{"HttpConnectionCaps", "<web connections=8></web>\n", connectionCaps, nullptr}),
    HostileCaseName);
