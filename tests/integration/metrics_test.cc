// The metrics page on the web listener, in-process: after real traffic from TCP and WebSocket
// users its figures move as they should, the page stays in the text format, made-up message
// kinds add no lines, and only the addresses the configuration allows may read it.
#include <gtest/gtest.h>

#include <string>

#include "common/protocol.h"
#include "core/settings.h"
#include "session/bans.h"
#include "support/metrics_page.h"
#include "support/server_fixture.h"
#include "support/web_peer.h"

namespace {

class MetricsTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    dir.write("vorda.conf", "");
    ASSERT_EQ(RmAddRoom(100, RmFl_Gate, 100, 512, 384, "Gate", "", "", nullptr), 0);
    Start();
    StartWeb(HaveIPv6Loopback() ? "::" : "127.0.0.1");  // "::" takes IPv4 readers too
  }

  // One request from `from` (a loopback address; any when empty), pumped in-process.
  HttpReply Fetch(const std::string& method, const std::string& from = "") {
    WebPeer peer;
    EXPECT_EQ(peer.Connect(webPort, from), 0);
    peer.Send(HttpRequest(method, "/metrics"));
    std::optional<HttpReply> reply;
    PumpUntil([&] {
      peer.Poll();
      reply = ParseHttpReply(peer.received(), method == "HEAD", peer.closed());
      return reply.has_value() || peer.closed();
    });
    return reply.value_or(HttpReply{});
  }

  MetricsPage Scrape() {
    HttpReply reply = Fetch("GET");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
    std::string why;
    std::optional<MetricsPage> page = ParseMetricsPage(reply.body, &why);
    EXPECT_TRUE(page) << why;
    return page.value_or(MetricsPage{});
  }

  VordaClient& LogOnWeb(const std::string& nick, std::uint32_t uuid3) {
    VordaClient& c = ConnectWeb();
    c.LogOn(VordaClient::Identity(nick, uuid3));
    PumpUntil([&] { return Has(c, Msg_SvCp) || c.closed(); });
    return c;
  }
};

std::string received(const char* kind) {
  return std::string("vordad_messages_received_total{kind=\"") + kind + "\"}";
}
std::string sent(const char* kind) {
  return std::string("vordad_messages_sent_total{kind=\"") + kind + "\"}";
}
std::string refused(const char* reason) {
  return std::string("vordad_logons_refused_total{reason=\"") + reason + "\"}";
}
const std::string kLoggedOn = "vordad_users_logged_on";
const std::string kDeliveries = "vordad_deliveries_total";

TEST_F(MetricsTest, FiguresMoveWithTraffic) {
  MetricsPage before = Scrape();
  EXPECT_EQ(before.at(kLoggedOn), 0);
  EXPECT_EQ(before.at("vordad_rooms"), 1);
  VordaClient& ann = LogOn("Ann", 1);
  VordaClient& bob = LogOn("Bob", 2);
  VordaClient& cat = LogOnWeb("Cat", 3);
  ASSERT_TRUE(Has(cat, Msg_SvCp)) << Log();
  Settle();

  MetricsPage on = Scrape();
  EXPECT_EQ(on.at(kLoggedOn), 3);
  EXPECT_EQ(on.at("vordad_users_connected{transport=\"tcp\"}"), 2);
  EXPECT_EQ(on.at("vordad_users_connected{transport=\"websocket\"}"), 1);
  EXPECT_EQ(on.at(received("Idn2")), 3);
  EXPECT_GT(on.at("vordad_received_bytes_total"), before.at("vordad_received_bytes_total"));
  EXPECT_GT(on.at("vordad_sent_bytes_total"), before.at("vordad_sent_bytes_total"));

  // One line said in a room of three: heard by all three, two of them others.
  ann.Talk("hello");
  ASSERT_TRUE(WaitFor(bob, Msg_Talk));
  ASSERT_TRUE(WaitFor(cat, Msg_Talk));
  // A code the protocol does not have is counted, but names no line of its own.
  ann.Send(PrCode("Zzzz"), "junk");
  Settle();
  MetricsPage talked = Scrape();
  EXPECT_EQ(talked.at(received("Talk")) - on.at(received("Talk")), 1);
  EXPECT_EQ(talked.at(sent("Talk")) - on.at(sent("Talk")), 3);
  EXPECT_EQ(talked.at(kDeliveries) - on.at(kDeliveries), 2);
  EXPECT_EQ(talked.at(received("other")) - on.at(received("other")), 1);
  EXPECT_EQ(talked.samples.size(), on.samples.size());
  EXPECT_EQ(talked.at(received("Zzzz")), -1);

  // A full site refuses the next one, and a banned identity is refused at its log-on.
  gMaxCnctOveride = 3;
  VordaClient& dan = LogOn("Dan", 4);
  EXPECT_TRUE(Has(dan, Msg_Kill));
  gMaxCnctOveride = 0;
  usSetBanRecord(UserOf(bob), UsBan_Banned, 1);
  VordaClient& again = LogOn("Bob", 2);
  EXPECT_TRUE(Has(again, Msg_Kill));
  Settle();
  MetricsPage refusals = Scrape();
  EXPECT_EQ(refusals.at(refused("site_full")) - talked.at(refused("site_full")), 1);
  EXPECT_EQ(refusals.at(refused("banned")) - talked.at(refused("banned")), 1);
  EXPECT_EQ(refusals.at("vordad_bans"), 1);
  EXPECT_EQ(refusals.at(kLoggedOn), 3);  // the refused are gone again

  ann.Close();
  EXPECT_TRUE(PumpUntil([&] { return Scrape().at(kLoggedOn) == 2; }));
}

// Loopback readers only by default, ::1 too; a configured list replaces that; a request that
// only reads is answered (HEAD without the page), any other is refused.
TEST_F(MetricsTest, OnlyAllowedAddressesMayReadIt) {
  const struct {
    const char* allow;
    const char* from;
    int status;
  } kRows[] = {
      {"", "", 200},
      {"", "127.0.0.3", 200},
      {"127.0.0.2", "", 403},
      {"127.0.0.2", "127.0.0.2", 200},
      {"127.0.0.2", "127.0.0.3", 403},
      {"10.0.0.0/8,::1", "", 403},
      {"", "::1", 200},
      {"127.0.0.2", "::1", 403},
      {"10.0.0.0/8,::1", "::1", 200},
  };
  for (const auto& row : kRows) {
    if (std::string(row.from) == "::1" && !HaveIPv6Loopback()) continue;
    gMetrics.allow = row.allow;
    HttpReply reply = Fetch("GET", row.from);
    EXPECT_EQ(reply.status, row.status) << row.allow << " from " << row.from;
    EXPECT_EQ(reply.body.starts_with("# HELP vordad_"), row.status == 200) << reply.body;
  }
  gMetrics.allow.clear();
  HttpReply head = Fetch("HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(Fetch("POST").status, 405);
}

}  // namespace
