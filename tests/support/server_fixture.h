// The server in-process for integration tests: a temporary working folder holding the site's
// files, the network layer listening on a free loopback port with the sessions layer plugged
// in, real clients from src/client, and passes pumped with no wait. The clock is frozen at
// start; tests move it with Advance.
//
// Header-only on purpose: the test helper library does not link the server, the test
// executables do.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "net/net.h"
#include "props/prop_cache.h"
#include "rooms/registry.h"
#include "session/dispatch.h"
#include "session/group_requests.h"
#include "site/config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "users/users.h"
#include "wiring.h"

class ServerFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStartTime = 1'700'000'000;

  void SetUp() override {
    cwd_ = std::make_unique<ScopedChdir>(dir.path());
    ClockFreeze(kStartTime);
    SiteReset();
    gLogFileName = dir.file("vorda.log");
    OpenLog();
  }

  void TearDown() override {
    clients.clear();
    SiteReset();
    CloseLog();
    gLogFileName = "vorda.log";
    ClockThaw();
    gDebugFlag = 0;  // not one of the site's settings, so no reset puts it back
    cwd_.reset();
  }

  // Writes a file of the site before Start (e.g. "groups", "passwds").
  void WriteFile(const std::string& name, const std::string& bytes) { dir.write(name, bytes); }

  // Loads groups and authenticated users from the folder and opens the listener on `bind`.
  void Start(const char* bind = "127.0.0.1") {
    UsLoadGroups();
    for (int tries = 0; tries < 20 && !port; ++tries) {
      NwShutdownForTest();
      UsInstallNetworkCallbacks();
      ASSERT_EQ(NwInit(), 0);
      auto p = static_cast<std::uint16_t>(FreeLoopbackPort());
      if (NwListen(bind, p) == 0) port = p;
    }
    ASSERT_NE(port, 0) << "no free port";
  }

  // Opens the web listener as well, on another free loopback port, with the browser client's
  // files in "www/" of the working folder (made here, empty).
  void StartWeb(const char* bind = "127.0.0.1") {
    std::filesystem::create_directories(dir.file("www"));
    gWeb.folder = "www/";
    for (int tries = 0; tries < 20 && !webPort; ++tries) {
      auto p = static_cast<std::uint16_t>(FreeLoopbackPort());
      if (NwWebListen(bind, p) == 0) webPort = p;
    }
    ASSERT_NE(webPort, 0) << "no free port for the web listener";
  }

  // One pass of the main loop: NWIdle with no wait, DrIdle, UsIdle, and the coalesced saves of
  // the configuration and the prop index when they are due.
  void Pass() {
    NWIdle(0);
    DrIdle();
    UsIdle();
    MaConfigIdle();
    PmIdle();
  }

  // Runs passes and polls every client made here until done() holds; false after 10 s.
  bool PumpUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pass();
      for (auto& c : clients) c->Poll();
      usleep(100);
    }
    return true;
  }

  // A few passes with every client polled, for checking that nothing (more) happens.
  void Settle(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
      Pass();
      for (auto& c : clients) c->Poll();
      usleep(200);
    }
  }

  // A connected client (not yet identified); the server has accepted it when this returns.
  VordaClient& Connect(const std::string& host = "127.0.0.1") {
    std::uint16_t before = gLastUserID;  // every accepted connection takes a user number
    clients.push_back(std::make_unique<VordaClient>());
    VordaClient& c = *clients.back();
    EXPECT_EQ(c.Connect(host, port), 0);
    EXPECT_TRUE(PumpUntil([&] { return gLastUserID != before; })) << "not accepted";
    return c;
  }

  // A client connected through the web listener's WebSocket (not yet identified); the
  // server has made it a user when this returns.
  VordaClient& ConnectWeb(const std::function<void(ClientTransport&)>& setUp = nullptr,
                          const std::string& host = "127.0.0.1") {
    std::uint16_t before = gLastUserID;
    clients.push_back(std::make_unique<VordaClient>());
    VordaClient& c = *clients.back();
    if (setUp) setUp(c.transport());
    EXPECT_EQ(c.ConnectWebSocket(host, webPort), 0);
    EXPECT_TRUE(PumpUntil([&] { return gLastUserID != before; })) << "not upgraded";
    return c;
  }

  // A client that sent `id` and has seen the last log-on reply ("SvCp"), or "Kill", or lost
  // its connection.
  VordaClient& LogOn(const PrCl_IdentRec& id, const std::string& host = "127.0.0.1") {
    VordaClient& c = Connect(host);
    c.LogOn(id);
    PumpUntil([&] { return Has(c, Msg_SvCp) || Has(c, Msg_Kill) || c.closed(); });
    return c;
  }
  VordaClient& LogOn(const std::string& nick, std::uint32_t uuid3, std::uint32_t key = 0) {
    return LogOn(VordaClient::Identity(nick, uuid3, key));
  }

  static bool Has(const VordaClient& c, std::uint32_t code) {
    for (const ClMessage& m : c.inbox())
      if (m.code == code) return true;
    return false;
  }

  // Pumps until the client holds a message with this code; takes and returns the first one,
  // dropping what came before it. Nothing after a time-out.
  std::optional<ClMessage> WaitFor(VordaClient& c, std::uint32_t code) {
    if (!PumpUntil([&] { return Has(c, code); })) return std::nullopt;
    while (c.inbox().front().code != code) c.Pop();
    return c.Pop();
  }

  // Pumps until the server has closed the client's connection; false after a time-out.
  bool WaitClosed(VordaClient& c) { return PumpUntil([&] { return c.closed(); }); }

  // Takes every message the client holds.
  static std::vector<ClMessage> Take(VordaClient& c) {
    std::vector<ClMessage> out;
    while (c.HasMessage()) out.push_back(c.Pop());
    return out;
  }

  static std::vector<std::string> Codes(const std::vector<ClMessage>& msgs) {
    std::vector<std::string> out;
    for (const ClMessage& m : msgs) out.push_back(PrCodeText(m.code));
    return out;
  }

  // The texts of the server messages ("Talk" from reference 0) among msgs.
  static std::vector<std::string> ServerTexts(const std::vector<ClMessage>& msgs) {
    std::vector<std::string> out;
    for (const ClMessage& m : msgs) {
      PrSv_TalkRec t;
      if (m.code == Msg_Talk && PrDecode(m.payload, t) && t.ID == 0) out.push_back(t.chat);
    }
    return out;
  }

  // The server's record of the user a client is (by its "UAre"), or null.
  static USUserRec* UserOf(const VordaClient& c) { return usIsUser(c.self()); }

  void Advance(std::int64_t seconds) { ClockAdvance(seconds); }
  std::string Log() const { return dir.read("vorda.log"); }

  TempDir dir;
  std::uint16_t port = 0;
  std::uint16_t webPort = 0;
  std::vector<std::unique_ptr<VordaClient>> clients;

 private:
  std::unique_ptr<ScopedChdir> cwd_;
};
