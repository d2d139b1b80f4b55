// The relay budget: what one user's messages make the server queue for other users is bounded
// per sender, `gCaps.relay` KiB a second with a burst of twice that. While a message of a user
// is handled, every copy sent to another user is charged to that user, and once its budget is
// spent no more copies go out, not even the rest of that message's. Its next messages are
// refused (consumed, not handled) until time refills the budget; it is told so now and then,
// and dropped if it keeps sending into a spent budget. Its recipients are never touched.
// Staff (group rank above 1) are not charged, nor peers on loopback addresses unless the
// configuration says `<caps loopback>`. Whoever the senders, a recipient whose queue is
// half full gets no more copies of others' messages until it has read some, so several senders
// together cannot get a reading recipient dropped either.
#pragma once

#include <cstddef>
#include <cstdint>

struct USUserRec;

// One user's budget, kept in its record.
struct UsRelayBudget {
  std::int64_t bytes = 0;       // what it may still queue for others; spent below 1
  std::int64_t refilledAt = 0;  // the second of the last refill; 0 before the first (full)
  std::int64_t spentSince = 0;  // first refusal since the budget was last full; 0 when none
  std::int64_t toldAt = 0;      // when it was last told that it sends too fast (any budget)
};

// Whether the user's peer is on a loopback address (127.x.x.x or ::1: a local bot, load test
// or benchmark). Such peers are spared the relay budget and flood control unless the configuration
// says otherwise.
bool usOnLoopback(const USUserRec* user);

// Tells the user "You are sending too fast", at most every few seconds whichever budget refused
// it, so that a refused flood does not turn into a flood of refusals.
void usTellTooFast(USUserRec* user);
// Marks a user that kept sending too fast for removal, logged "#%d %s sending too fast".
void usDropTooFast(USUserRec* user);

// Whether the user's next message may be handled, by the budget refilled to Now(). A refusal
// tells the user "You are sending too fast" (at most every few seconds). A user refused again
// limits::kRelaySpentGrace seconds after a first refusal, its budget never full in between,
// is marked for removal and logged "#%d %s sending too fast".
bool usRelayAllowed(USUserRec* user);

// While one lives, every copy sent to a user other than `sender` is charged to sender's budget
// (nothing for staff or loopback peers), and left out for a recipient whose queue is past
// limits::kRelayShedQueue (staff's too). The dispatcher holds one around each handler.
class UsRelayScope {
 public:
  explicit UsRelayScope(USUserRec* sender);
  ~UsRelayScope();
  UsRelayScope(const UsRelayScope&) = delete;
  UsRelayScope& operator=(const UsRelayScope&) = delete;

 private:
  USUserRec* previous_;
  bool previousCharged_;
};

// Whether a copy of `bytes` may be queued for `recipient`, charging it to the sender of the
// message being handled if there is one and the recipient is someone else; false, charging
// nothing, once that sender's budget is spent or while the recipient is too far behind. Every
// send asks it (usSendFanOut); a copy for someone else let through counts as a delivery.
bool usChargeRelay(const USUserRec* recipient, std::size_t bytes);
