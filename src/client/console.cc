/*
 * Logs an administrator on to a site and runs requests whose outcome is read from what arrives
 * before an "ARmI" barrier is answered. LogOn makes at most two attempts: the first sends the
 * password in "auth", and the second puts it in the identity, but only when the first was refused
 * as private. Each attempt starts a fresh VordaClient. Ask and attempt both end with await, which
 * collects an exchange up to the barrier within limit_. Along the way, take keeps the permission
 * bits and the sounds list from every message passed through it.
 */
#include "client/console.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "client/visible_text.h"

namespace {

// The log-on refusal of a site that needs a name and password.
constexpr std::uint32_t kKillNoPassword = 5;

// A random installation identity for this run; word 3 must not be 0.
std::uint32_t randomIdentity() {
  // Zero is drawn again, because the identity's word 3 must not be 0.
  std::random_device rd;
  std::uint32_t v = 0;
  while (v == 0) v = rd();
  return v;
}

std::string seconds(std::chrono::milliseconds ms) {
  // Rounds up to whole seconds, so a limit of 1500 ms reads "2".
  return std::to_string((ms.count() + 999) / 1000);
}

}  // namespace

const ClMessage* ClExchange::Last(std::uint32_t code) const {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

std::vector<std::string> ClExchange::ServerTexts() const {
  std::vector<std::string> texts;
  for (const ClMessage& m : messages) {
    PrSv_TalkRec talk;
    // Only talk from reference 0, the server itself, counts; a payload that does not decode is
    // skipped.
    if (m.code == Msg_Talk && PrDecode(m.payload, talk) && talk.ID == 0) texts.push_back(talk.chat);
  }
  return texts;
}

std::string ClExchange::Said(std::string_view otherwise) const {
  std::vector<std::string> seen;
  std::string said;
  for (const std::string& t : ServerTexts()) {
    // A text repeated in the exchange appears once in the report, and the texts are joined with ";
    // ".
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;  // once is enough
    seen.push_back(t);
    said += (said.empty() ? "" : "; ") + ClVisible(t);
  }
  return said.empty() ? std::string(otherwise) : said;
}

ClConsole::Status ClConsole::LogOn(const std::string& host, std::uint16_t port,
                                   std::string_view name, std::string_view password,
                                   std::string& why) {
  Status status = Status::Ok;
  Attempt a = attempt(host, port, name, password, false, status, why);
  // The second attempt, with the name and password in the identity, runs only after a refusal for
  // reason 5.
  if (a == Attempt::Private) a = attempt(host, port, name, password, true, status, why);
  return a == Attempt::In ? Status::Ok : status;
}

ClConsole::Attempt ClConsole::attempt(const std::string& host, std::uint16_t port,
                                      std::string_view name, std::string_view password,
                                      bool inIdentity, Status& status, std::string& why) {
  // Each attempt starts from a new client and cleared permissions and sounds, so nothing from a
  // refused attempt carries over.
  client_ = std::make_unique<VordaClient>();
  client_->SetAutoPong(true);
  permissions_ = 0;
  sounds_.clear();
  status = Status::Unreachable;
  int err = client_->Connect(host, port);
  if (err == -1) {
    why = "unknown host " + host;
    return Attempt::Failed;
  }
  ClientTransport& link = client_->transport();
  auto deadline = std::chrono::steady_clock::now() + limit_;
  // Waits in steps of 100 ms until connected, closed or past the limit. A nonzero err from Connect
  // skips the wait.
  while (err == 0 && !link.connected() && !link.closed() &&
         std::chrono::steady_clock::now() < deadline)
    link.PollWait(100);
  if (!link.connected()) {
    int e = err ? err : link.error();
    // The transport's error, when it has one, names the failure; otherwise it is a timeout.
    why = e ? std::strerror(e) : "no connection within " + seconds(limit_) + " seconds";
    return Attempt::Failed;
  }

  PrCl_IdentRec id = VordaClient::Identity(name, randomIdentity());
  if (inIdentity) {
    id.AuthName = name;
    id.AuthPass = password;
  }
  client_->LogOn(id);
  if (!inIdentity) {
    std::string auth = PrEncodeCString(name) + PrEncodeCString(password);
    client_->Send(Msg_auth, auth);
  }
  client_->Send(Msg_ARmI);
  ClExchange ex;
  bool answered = await(ex, why);
  if (const ClMessage* kill = ex.Last(Msg_Kill)) {
    // On the first attempt, reason 5 hands over to the second attempt, leaving status and why
    // untouched.
    if (!inIdentity && kill->news.number == kKillNoPassword) return Attempt::Private;
    status = Status::Refused;
    // Drops the leading "--- " of the described line, so the report starts "disconnected by the
    // server, ...".
    why = kill->line.substr(kill->line.find_first_not_of("- "));
    return Attempt::Failed;
  }
  if (!answered) return Attempt::Failed;
  // The welcome carries one "Perm"; a name and password that "auth" took bring another.
  int perms = 0;
  for (const ClMessage& m : ex.messages) perms += m.code == Msg_Perm;
  // With the password in the identity, success is a "UAre". With "auth", it takes at least two
  // "Perm" messages, the welcome's and the one "auth" brings.
  if (inIdentity ? ex.Last(Msg_UAre) != nullptr : perms >= 2) return Attempt::In;
  status = Status::Refused;
  why = ex.Said("the name and password were not accepted");
  return Attempt::Failed;
}

bool ClConsole::Ask(const std::vector<Request>& requests, ClExchange& out, std::string& why) {
  out.messages.clear();
  client_->Poll();
  while (client_->HasMessage()) take(client_->Pop());  // news from before the request
  for (const Request& r : requests)
    client_->Send(r.first, r.second, r.second.size() > kPrCompressAbove);
  client_->Send(Msg_ARmI);
  return await(out, why);
}

bool ClConsole::await(ClExchange& out, std::string& why) {
  auto deadline = std::chrono::steady_clock::now() + limit_;
  std::size_t held = 0;
  for (;;) {
    while (client_->HasMessage()) {
      ClMessage m = client_->Pop();
      take(m);
      // The barrier's own answer ends the wait and is not added to the exchange.
      if (m.code == Msg_ARmI) return true;
      held += m.payload.size();
      // Counts payload bytes, which are inflated when the message arrived compressed, of the
      // messages collected so far. Passing kClMaxExchange fails the exchange.
      if (held > kClMaxExchange) {
        why = "the site sent more than " + std::to_string(kClMaxExchange >> 20) + " MiB";
        return false;
      }
      out.messages.push_back(std::move(m));
    }
    if (client_->closed()) {
      why = "the site closed the connection";
      return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "no answer from the site within " + seconds(limit_) + " seconds";
      return false;
    }
    // Each wait lasts at most 200 ms, or what is left of the limit when that is less.
    client_->PollWait(static_cast<int>(std::min<long long>(left.count(), 200)));
  }
}

void ClConsole::take(const ClMessage& m) {
  if (m.code == Msg_Perm) {
    WireReader r(m.payload);
    permissions_ = r.u32();
  } else if (m.code == Msg_SdLs) {
    PrSndLstRec list;
    // Whatever entries decode replace the earlier list, even when the decode stops early.
    PrDecode(m.payload, list);  // the whole entries present
    sounds_ = std::move(list.snds);
  }
}
