// The web listener in-process: WebSocket users log on through /ws with the client library's
// cipher and framing and meet TCP users; the client's bytes may be cut anywhere; files are
// served read-only from their folders and nothing else is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "core/log.h"
#include "core/settings.h"
#include "support/server_fixture.h"
#include "support/web_peer.h"

namespace {

class WebTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directories(dir.file("media/props"));
    dir.write("vorda.conf", "");
    gBaseURL = "http://localhost/media/";
    gBasePath = "media/";
    gAvatarURL = "http://localhost/media/props/";
    gAvatarPath = "media/props/";
    std::uint32_t room = 0;
    ASSERT_EQ(RmAddRoom(100, RmFl_Gate, 16, 512, 384, "Gate", "", "", &room), 0);
    Start();
    StartWeb();
  }

  // Logs a WebSocket client on and waits for the end of its welcome.
  VordaClient& LogOnWeb(const std::string& nick, std::uint32_t uuid3,
                        const std::function<void(ClientTransport&)>& setUp = nullptr) {
    VordaClient& c = ConnectWeb(setUp);
    c.LogOn(VordaClient::Identity(nick, uuid3));
    PumpUntil([&] { return Has(c, Msg_SvCp) || c.closed(); });
    return c;
  }

  // One HTTP exchange: the reply to `request`, pumped in-process.
  HttpReply Fetch(const std::string& request, bool head = false) {
    WebPeer peer;
    EXPECT_EQ(peer.Connect(webPort), 0);
    peer.Send(request);
    std::optional<HttpReply> reply;
    PumpUntil([&] {
      peer.Poll();
      reply = ParseHttpReply(peer.received(), head, peer.closed());
      return reply.has_value() || peer.closed();
    });
    return reply.value_or(HttpReply{});
  }
  HttpReply Get(const std::string& path, const std::string& headers = "") {
    return Fetch(HttpRequest("GET", path, headers));
  }
};

std::string talkText(const ClMessage& m) {
  PrSv_TalkRec t;
  return PrDecode(m.payload, t) ? t.chat : std::string();
}

TEST_F(WebTest, WebSocketUserTalksWithTcpUserInTheSameRoom) {
  VordaClient& tcp = LogOn("Ann", 1);
  VordaClient& web = LogOnWeb("Bob", 2);
  ASSERT_TRUE(Has(web, Msg_SvCp)) << Log();
  ASSERT_EQ(web.transport().httpStatus(), 101);
  Take(tcp);
  Take(web);

  tcp.Talk("hello from TCP");
  auto heard = WaitFor(web, Msg_Talk);
  ASSERT_TRUE(heard);
  EXPECT_EQ(talkText(*heard), "hello from TCP");

  web.Talk("hello from the browser");
  auto fromWeb = [&] {
    for (const ClMessage& m : tcp.inbox())
      if (m.code == Msg_Talk && m.news.who == web.self()) return talkText(m);
    return std::string();
  };
  EXPECT_TRUE(PumpUntil([&] { return !fromWeb().empty(); }));
  EXPECT_EQ(fromWeb(), "hello from the browser");

  // To the layers above it is a user like any other, with its real address.
  ASSERT_NE(UserOf(web), nullptr);
  EXPECT_EQ(std::string(UserOf(web)->address.c_str()), "127.0.0.1");
}

}  // namespace
