// A real server process with a small site and a few ordinary users who keep reading: the stage
// of the hostile-client table. Each row lets one ordinary user (a Freeman, the group every
// log-on gets) do its worst, then the table checks that the other users are still connected
// and answering promptly, and that the site's files are all in place; the row checks what its
// case is about (the disk, the log, what the attacker was told).
//
// Adding a row: in a file of tests/integration, define the case as functions taking the site
// and add them to the table with
//   INSTANTIATE_TEST_SUITE_P(Topic, Hostile, ::testing::Values(HostileCase{...}, ...),
//                            HostileCaseName);
// The suite `Hostile` and its test are defined once, in hostile_test.cc.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/web_peer.h"

class HostileSite {
 public:
  // Rooms of the site. Every room takes up to 100 users and loose props.
  static constexpr std::uint16_t kGate = 100, kTimeout = 101, kLounge = 102, kAttic = 103;
  // Bystanders: two in each of the gate, the lounge and the attic, one of each pair taking
  // compressed messages, then one more in the lounge connected through the web listener.
  static constexpr int kBystandersPerRoom = 2;

  // Lays out the site in a new folder: vorda.conf (with `extraConfig` appended; it has a web
  // listener on its own port, which a `web` element there may change), the media folder
  // "media/" with "media/props/", the browser client's folder "www/" and "cgi-bin/". Nothing
  // runs yet.
  explicit HostileSite(const std::string& extraConfig = "");
  ~HostileSite();

  // Starts the server in the foreground and logs the bystanders on.
  void Start();

  // Logs an ordinary user on into `room` and waits for its welcome; the client answers pings.
  VordaClient& LogOn(const std::string& name, std::uint16_t room = kGate,
                     bool compress = true);
  // The same through the web listener's WebSocket, as a browser logs on.
  VordaClient& LogOnWeb(const std::string& name, std::uint16_t room = kGate,
                        bool compress = true);

  // One HTTP request from a loopback address (`from`, or any) and its reply, pumping the site
  // meanwhile; a reply of status 0 when none came within limitMs.
  HttpReply Fetch(const std::string& request, const std::string& from = "",
                  int limitMs = 10000);

  // One round of every client: moves bytes, and throws away what the bystanders received (they
  // read everything, as a real client does).
  void Pump(int waitMs = 0);
  // Pumps for about `ms` milliseconds.
  void PumpFor(int ms);

  // The bystanders' references and the room of each.
  const std::vector<VordaClient*>& bystanders() const { return bystanders_; }

  // Sends a request every user may make ("ARmI") and pumps until its answer arrives: the
  // milliseconds it took, or -1 when the connection closed or no answer came within limitMs.
  // The client's inbox is emptied on the way.
  long RoundTrip(VordaClient& c, int limitMs = 30000);

  // Pumps until `c` has a message with `code` in its inbox (true), or limitMs passes, or it
  // closes (false).
  bool WaitForMessage(VordaClient& c, std::uint32_t code, int limitMs = 10000);
  // Pumps until the server closed `c`'s connection (true) or limitMs passes (false).
  bool WaitForClose(VordaClient& c, int limitMs = 10000);
  // Whether `c`'s inbox holds a server message ("Talk" from the server) containing `text`.
  static bool Told(const VordaClient& c, const std::string& text);

  // The checks every row ends with: every bystander is connected and answers within limitMs,
  // and every file the site had after start-up is still there.
  void ExpectOthersServed(int limitMs);
  void ExpectFilesInPlace() const;

  std::string Log() const { return dir_.read("vorda.log"); }
  bool LogHas(const std::string& part) const;
  // Bytes of the regular files under a folder of the site (recursively).
  std::uint64_t FolderBytes(const std::string& folder) const;
  const TempDir& dir() const { return dir_; }
  ServerProcess& server() { return *server_; }
  int port() const { return port_; }
  int webPort() const { return webPort_; }

 private:
  VordaClient& logOn(const std::string& name, std::uint16_t room, bool compress, bool web);

  TempDir dir_;
  int port_ = 0;
  int webPort_ = 0;
  std::string extraConfig_;  // kept to write the configuration again on other ports
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::unique_ptr<VordaClient>> clients_;
  std::vector<VordaClient*> bystanders_;
  std::vector<std::string> siteFiles_;  // what the working folder held once the site served
  std::uint32_t nextIdentity_ = 1;
};

// One row of the table: a name (letters, digits and underscores), configuration added to the
// site, the attack, and the row's own check (may be empty). `answerMs` is how promptly every
// other user must still answer after the attack.
struct HostileCase {
  const char* name;
  std::string extraConfig;
  std::function<void(HostileSite&)> attack;
  std::function<void(HostileSite&)> check;
  int answerMs = 2000;
};

inline void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
std::string HostileCaseName(const ::testing::TestParamInfo<HostileCase>& info);

class Hostile : public ::testing::TestWithParam<HostileCase> {};
