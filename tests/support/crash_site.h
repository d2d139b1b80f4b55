// A real server process that a test kills with SIGKILL at a random moment and starts again in
// the same folder, over and over: the stage of the crash tests, which check that each kind of
// save leaves its file whole and that the site comes back as it last said it was saved.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "support/process.h"
#include "support/temp_dir.h"

class CrashSite {
 public:
  using Clock = std::chrono::steady_clock;
  using Request = std::pair<std::uint32_t, std::string>;

  // Rooms of the site (there are also a timeout room and an attic); loose props go into the
  // lounge.
  static constexpr std::uint16_t kGate = 100, kLounge = 102;
  // The built-in authenticated user, and the password a site keeps for it.
  static constexpr const char* kLord = "Lord";
  static constexpr const char* kLordPassword = "Keep*Tower";

  // Lays out the site in a new folder: vorda.conf (no web port, not hidden, without a directory
  // server, with far more prop data allowed per address than by default), the media folder
  // "media/" with the prop folder "media/props/", the profile page "media/index.html" and the
  // live information file "media/live.txt". Nothing runs yet.
  CrashSite();
  ~CrashSite();

  // Starts the server in the foreground and waits until it serves; false when it does not.
  // The users of the run before are gone.
  bool Start();
  // Kills the server with SIGKILL `ms` milliseconds from now, from another thread, while this
  // one keeps it busy. Reap waits for the kill and the server's end and says when it was sent.
  void KillAfter(std::chrono::milliseconds ms);
  Clock::time_point Reap();

  // Logs a user on into `room` and waits for the welcome; with a password it also
  // authenticates as `name`. Null when the site did not welcome it or refused the password.
  // The client answers pings; it lives until the next Start.
  VordaClient* LogOn(const std::string& name, std::uint16_t room,
                     const std::string& password = "");
  // Sends the requests, then "ARmI", which the site answers after everything sent before it,
  // and returns what arrived up to that answer; none when the connection ended or no answer
  // came in time.
  std::optional<std::vector<ClMessage>> Ask(VordaClient& c, const std::vector<Request>& requests);

  // The log written since the last Start.
  std::string Log() const;
  const TempDir& dir() const { return dir_; }
  pid_t pid() const { return server_ ? server_->pid() : -1; }

 private:
  TempDir dir_;
  int port_ = 0;
  std::size_t logFrom_ = 0;  // the log's size when the server last started
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::unique_ptr<VordaClient>> clients_;
  std::thread killer_;
  Clock::time_point killedAt_;
  std::uint32_t nextIdentity_ = 1;
};
