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
    ASSERT_EQ(RmAddRoom(100, RmFl_Gate, 100, 512, 384, "Gate", "", "", &room), 0);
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

// The log-on is 193 bytes (the salt and one 192-byte message). Each byte in a frame of its own,
// written a byte at a time with passes between, so frames, their headers and the handshake
// come apart across reads; then two frames cut at each boundary in turn.
TEST_F(WebTest, TheClientsBytesMayBeCutAnywhere) {
  constexpr std::size_t kLogOnBytes = 1 + 192;
  VordaClient& dribbled = LogOnWeb("Dot", 3, [](ClientTransport& t) {
    std::vector<std::size_t> cuts(kLogOnBytes);
    std::iota(cuts.begin(), cuts.end(), 1);
    t.SetFrameCuts(cuts);
    t.SetWriteChunk(1);
  });
  EXPECT_TRUE(Has(dribbled, Msg_SvCp)) << Log();
  for (std::size_t cut = 1; cut < kLogOnBytes; ++cut) {
    VordaClient& c = LogOnWeb("Cut", 100 + static_cast<std::uint32_t>(cut),
                              [cut](ClientTransport& t) { t.SetFrameCuts({cut}); });
    ASSERT_TRUE(Has(c, Msg_SvCp)) << "cut at " << cut;
    clients.pop_back();  // leaves, so the room never fills
  }
}

// A client that sends its log-on right behind its request, before the server's "101", is
// read from the bytes the HTTP side took in with the request.
TEST_F(WebTest, BytesBehindTheHandshakeAreTheClients) {
  clients.push_back(std::make_unique<VordaClient>());
  VordaClient& c = *clients.back();
  ASSERT_EQ(c.ConnectWebSocket("127.0.0.1", webPort, "/ws", true), 0);
  c.LogOn(VordaClient::Identity("Eager", 9));
  EXPECT_TRUE(PumpUntil([&] { return Has(c, Msg_SvCp) || c.closed(); }));
  EXPECT_TRUE(Has(c, Msg_SvCp)) << Log();
}

// A ping gets a pong with its payload; a close gets a close with its code, and the user goes.
TEST_F(WebTest, ControlFramesAreAnswered) {
  WebPeer peer;
  ASSERT_EQ(peer.Connect(webPort), 0);
  std::uint16_t before = gLastUserID;
  peer.Send(WsHandshake());
  ASSERT_TRUE(PumpUntil([&] { return peer.Poll() && gLastUserID != before; }));
  peer.Send(WsFrame(9, "are you there"));
  std::vector<WsFrameRec> frames;
  auto framesSoFar = [&] {
    peer.Poll();
    auto reply = ParseHttpReply(peer.received());
    frames = reply ? WsReadFrames(std::string_view(peer.received()).substr(reply->length))
                   : std::vector<WsFrameRec>{};
    return frames;
  };
  ASSERT_TRUE(PumpUntil([&] { return framesSoFar().size() == 1; }));
  EXPECT_EQ(frames[0].opcode, 10);
  EXPECT_EQ(frames[0].payload, "are you there");

  peer.Send(WsFrame(8, std::string("\x03\xe9", 2)));  // 1001, going away
  ASSERT_TRUE(PumpUntil([&] { return framesSoFar().size() == 2 && peer.closed(); }));
  EXPECT_EQ(frames[1].opcode, 8);
  EXPECT_EQ(frames[1].payload, std::string("\x03\xe9", 2));
  EXPECT_TRUE(PumpUntil([] { return gNumUsers == 0; }));
}

// A user that talks and closes in one breath is heard before it goes, as over TCP.
TEST_F(WebTest, WhatComesBeforeACloseIsRead) {
  VordaClient& tcp = LogOn("Ann", 1);
  VordaClient& web = LogOnWeb("Bob", 2);
  ASSERT_TRUE(Has(web, Msg_SvCp));
  Take(tcp);
  web.Talk("goodbye");
  web.transport().Poll();
  std::string close = WsFrame(8, std::string("\x03\xe8", 2));
  web.transport().SendRaw(close.data(), close.size());
  web.transport().Poll();  // both are on the wire before the server's next pass
  auto heard = WaitFor(tcp, Msg_Talk);
  ASSERT_TRUE(heard);
  EXPECT_EQ(talkText(*heard), "goodbye");
  EXPECT_TRUE(WaitClosed(web));
  EXPECT_EQ(web.transport().closeCode(), 1000);
}

// A second unidentified connection from the same address drops the first, whichever way each
// came: the sessions layer sees the WebSocket user's real address.
TEST_F(WebTest, AWebSocketUserIsHeldToTheRulesOfItsAddress) {
  VordaClient& web = ConnectWeb();
  VordaClient& tcp = Connect();
  EXPECT_TRUE(WaitClosed(web)) << Log();
  EXPECT_FALSE(tcp.closed());
  EXPECT_NE(Log().find("multiple unknown connects"), std::string::npos);
}

TEST_F(WebTest, FilesAreServedReadOnlyFromTheirFolders) {
  std::filesystem::create_directories(dir.file("www/js"));
  dir.write("www/index.html", "<html>client</html>");
  dir.write("www/js/app.js", "export {};");
  dir.write("www/.secret", "no");
  dir.write("media/room.png", "PNGDATA");
  dir.write("media/props/0000abcd.prp", "PROP");
  dir.write("media/.upload.1.2", "partial");
  dir.write("media/profile.html", "<html>profile</html>");
  dir.write("media/site.conf", "<sitename>secret</sitename>");
  dir.write("media/site.conf.bad", "<sitename>secret</sitename>");
  dir.write("media/site.log.3", "log");
  dir.write("passwds", "secret");
  std::filesystem::create_directories(dir.file("media/sub"));
  std::filesystem::create_directory_symlink("../www", dir.file("media/linked"));
  std::filesystem::create_symlink("../passwds", dir.file("media/out"));
  std::filesystem::create_symlink("room.png", dir.file("media/in.png"));
  std::filesystem::create_symlink(".upload.1.2", dir.file("media/hidden"));
  gConfigFile = "media/site.conf";
  gLogFileName = dir.file("media/site.log");
  gProfilePath = "media/profile.html";

  const struct {
    const char* path;
    int status;
    const char* type;  // Content-Type of a 200
  } kRows[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/js/app.js", 200, "text/javascript; charset=utf-8"},
      {"/media/room.png", 200, "image/png"},
      {"/media/in.png", 200, "image/png"},  // a link that stays in the folder
      {"/media/props/0000abcd.prp", 200, "application/octet-stream"},
      {"/media/profile.html", 200, "text/html; charset=utf-8"},  // published
      {"/missing.js", 404, ""},
      {"/media/", 404, ""},  // no listing
      {"/media/sub", 404, ""},
      {"/.secret", 404, ""},
      {"/media/.upload.1.2", 404, ""},
      {"/media/hidden", 404, ""},  // a link to a dot-file
      {"/media/out", 404, ""},     // a link out of the folder
      {"/media/linked/index.html", 404, ""},
      {"/media/../passwds", 404, ""},
      {"/media/%2e%2e/passwds", 404, ""},
      {"/media/..%2fpasswds", 404, ""},
      {"/media//room.png", 404, ""},
      {"/media/site.conf", 404, ""},  // the site's own files, wherever they are
      {"/media/site.conf.bad", 404, ""},
      {"/media/site.log.3", 404, ""},
      {"/vorda.conf", 404, ""},
  };
  for (const auto& row : kRows) {
    HttpReply r = Get(row.path);
    EXPECT_EQ(r.status, row.status) << row.path;
    if (row.status != 200) continue;
    EXPECT_EQ(r.headers["content-type"], row.type) << row.path;
    EXPECT_EQ(r.headers["cache-control"], "no-cache") << row.path;
    EXPECT_FALSE(r.headers["etag"].empty()) << row.path;
    EXPECT_FALSE(r.headers["last-modified"].empty()) << row.path;
  }
  EXPECT_EQ(Get("/media/room.png").body, "PNGDATA");
  EXPECT_EQ(Get("/media/room.png").headers["content-security-policy"], "sandbox");
  EXPECT_EQ(Get("/").headers.count("content-security-policy"), 0u);
}

TEST_F(WebTest, HeadConditionalAndRefusedRequests) {
  dir.write("media/room.png", "PNGDATA");
  HttpReply head = Fetch(HttpRequest("HEAD", "/media/room.png"), true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "7");
  EXPECT_EQ(head.body, "");

  HttpReply full = Get("/media/room.png");
  HttpReply again = Get("/media/room.png", "If-None-Match: " + full.headers["etag"] + "\r\n");
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  HttpReply since =
      Get("/media/room.png", "If-Modified-Since: " + full.headers["last-modified"] + "\r\n");
  EXPECT_EQ(since.status, 304);
  EXPECT_EQ(Get("/media/room.png", "If-None-Match: \"other\"\r\n").status, 200);

  HttpReply post = Fetch(HttpRequest("POST", "/media/room.png", "Content-Length: 3\r\n") + "abc");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET, HEAD");
  EXPECT_EQ(Get("/ws").status, 426);  // no upgrade asked for
  HttpReply badKey = Fetch(HttpRequest("GET", "/ws",
                                       "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                       "Sec-WebSocket-Key: short\r\nSec-WebSocket-Version: 13\r\n"));
  EXPECT_EQ(badKey.status, 400);
}

// A media URL that points elsewhere is used by clients as it is; the folder is still served
// under its path here.
TEST_F(WebTest, TheMediaFolderIsServedUnderTheMediaURLsPath) {
  dir.write("media/room.png", "PNGDATA");
  gBaseURL = "http://pictures.example.com/site/media/";
  EXPECT_EQ(Get("/site/media/room.png").body, "PNGDATA");
  EXPECT_EQ(Get("/media/room.png").status, 404);
}

}  // namespace
