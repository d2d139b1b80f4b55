#include "users/relay_budget.h"

#include <algorithm>

#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "core/token_bucket.h"
#include "net/net.h"
#include "users/groups.h"
#include "users/send.h"
#include "users/users.h"

namespace {

// Seconds between two "You are sending too fast" to one user: a refused flood must not turn
// into a flood of refusals.
constexpr std::int64_t kTellEvery = 5;

// The user whose message is being handled, and whether it pays for what it relays.
USUserRec* gRelaySender = nullptr;
bool gRelayCharged = false;

bool isStaff(const USUserRec* user) { return usGroupOf(user).rank > 1; }

// Who pays: not staff, and not a peer on a loopback address unless the operator asked for it
// (`caps loopback`).
bool pays(const USUserRec* user) {
  return !isStaff(user) && (gCaps.loopback || !usOnLoopback(user));
}

// A budget never used starts full. A full budget ends a spell of refusals: the sender let up.
void refill(UsRelayBudget& b, std::int64_t now) {
  std::int64_t rate = std::max<std::int64_t>(gCaps.relay, 1) * 1024;
  std::int64_t burst = std::min(2 * rate, limits::kMaxRelayBurst);
  if (TbRefill(b.bytes, b.refilledAt, now, rate, burst)) b.spentSince = 0;
}

}  // namespace

bool usOnLoopback(const USUserRec* user) { return user->onLoopback; }

void usTellTooFast(USUserRec* user) {
  std::int64_t now = Now();
  if (now - user->relay.toldAt < kTellEvery) return;
  user->relay.toldAt = now;
  UsSendMsg(0, user, "You are sending too fast");
}

void usDropTooFast(USUserRec* user) {
  usMarkKill(user);
  LogString(user->ref, "Discnct", "#%d %s sending too fast", user->ID,
            NwShownAddress(user->address.view()).c_str());
}

bool usRelayAllowed(USUserRec* user) {
  if (!pays(user)) return true;
  std::int64_t now = Now();
  UsRelayBudget& b = user->relay;
  refill(b, now);
  if (b.bytes > 0) return true;
  if (b.spentSince == 0) b.spentSince = now;
  if (now - b.spentSince >= limits::kRelaySpentGrace)
    usDropTooFast(user);
  else
    usTellTooFast(user);
  return false;
}

UsRelayScope::UsRelayScope(USUserRec* sender)
    : previous_(gRelaySender), previousCharged_(gRelayCharged) {
  gRelaySender = sender;
  gRelayCharged = sender && pays(sender);
}

UsRelayScope::~UsRelayScope() {
  gRelaySender = previous_;
  gRelayCharged = previousCharged_;
}

bool usChargeRelay(const USUserRec* recipient, std::size_t bytes) {
  if (!gRelaySender || recipient == gRelaySender) return true;
  if (gRelayCharged && gRelaySender->relay.bytes <= 0) return false;
  // A recipient far behind gets no more of others' traffic until it has read some.
  if (NwQueuedBytes(recipient->connection) + bytes > limits::kRelayShedQueue) return false;
  if (gRelayCharged) gRelaySender->relay.bytes -= static_cast<std::int64_t>(bytes);
  ++gMtCounters.deliveries;
  return true;
}
