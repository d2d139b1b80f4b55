// An administrator's session with a site: one connection logged on as an authenticated user,
// and requests whose outcome is known rather than guessed. A request that succeeds is often
// answered with nothing, and a refusal is a server message like any page to staff, so every
// request goes out followed by a barrier: an available-room-id request ("ARmI") changes
// nothing and is always answered, after everything asked before it. What arrives up to that
// answer is the request's exchange; the caller judges it by what the request should have
// brought (a list, its read-back, a broadcast), never by a server message alone.
//
// Log-on: the identity carries no name, and the name and password follow in "auth", whose
// success is a new "Perm" (a failure is a server message). A private site refuses a log-on
// without a name (reason 5); the session then logs on once more with the name and password in
// the identity, where a refusal is a "Kill".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "common/protocol.h"

// Largest request payload the session sends: the server drops a client whose message, header
// and padding included, passes 256 KiB (inflated or not), so a list that would not fit is
// refused before it is sent.
inline constexpr std::size_t kClMaxRequest = 256 * 1024 - 16 - PrHeaderRec::kSize;

// Most an exchange may hold: a site's longest lists (every client it ever banned, at 72 bytes
// each) are far shorter, and a site that sends on and on cannot fill this side's memory.
inline constexpr std::size_t kClMaxExchange = 64u << 20;

// Permission bit that console requests need ("Server console").
inline constexpr std::uint32_t kClPermConsole = 0x00000008;
// Permission bit of staff who receive pages ("Receives pages").
inline constexpr std::uint32_t kClPermPages = 0x00000020;

// What arrived between a request and the barrier's answer, in order.
struct ClExchange {
  std::vector<ClMessage> messages;

  // The last message with this code, or none.
  const ClMessage* Last(std::uint32_t code) const;
  // The texts of the server's own messages ("Talk" from reference 0), raw.
  std::vector<std::string> ServerTexts() const;
  // The server's texts made visible and joined, for a refusal's report; `otherwise` when the
  // server said nothing.
  std::string Said(std::string_view otherwise) const;
};

class ClConsole {
 public:
  enum class Status { Ok, Unreachable, Refused };

  explicit ClConsole(std::chrono::milliseconds limit) : limit_(limit) {}

  // Connects and logs on as `name`; on failure, `why` says what happened.
  Status LogOn(const std::string& host, std::uint16_t port, std::string_view name,
               std::string_view password, std::string& why);

  using Request = std::pair<std::uint32_t, std::string>;
  // Sends the requests and the barrier, and collects the exchange. False when the connection
  // ended or the barrier was not answered within the limit (`why` says which).
  bool Ask(const std::vector<Request>& requests, ClExchange& out, std::string& why);

  // The permission bits of the last "Perm", the name the server gave this user, the sounds
  // list as the last "SdLs" gave it (empty when the server sent none: an empty list).
  std::uint32_t permissions() const { return permissions_; }
  std::string name() const { return client_->NameOf(client_->self()); }
  const std::vector<PrSndRec>& sounds() const { return sounds_; }

  void Close() { client_->Close(); }

 private:
  enum class Attempt { In, Private, Failed };
  Attempt attempt(const std::string& host, std::uint16_t port, std::string_view name,
                  std::string_view password, bool inIdentity, Status& status, std::string& why);
  // Waits for the barrier's answer; every message before it goes into `out`.
  bool await(ClExchange& out, std::string& why);
  void take(const ClMessage& m);

  std::chrono::milliseconds limit_;
  std::unique_ptr<VordaClient> client_ = std::make_unique<VordaClient>();
  std::uint32_t permissions_ = 0;
  std::vector<PrSndRec> sounds_;
};
