// Flood control: how many messages of each kind one user may have handled, and how many
// log-ons one address may make, each a token bucket at the rate the `flood` element sets. The
// relay budget bounds the bytes a sender makes the server queue for others; this bounds the
// count of its requests, each cheap in bytes but each work for the server and, for most kinds,
// a line or a change on every screen in the room.
// A message past its kind's rate is consumed, not handled, and its sender is told "You are
// sending too fast" (at most every few seconds, whichever budget refused it); one still refused
// limits::kRelaySpentGrace seconds after its first refusal while sending at several times the
// rate is dropped. A log-on past its address's rate is refused with "Kill".
// Staff (group rank above 1) are spared the message rates, and every peer on a loopback address
// is spared both unless the configuration says `<flood loopback>`, as `caps loopback` does for
// the relay budget.
#pragma once

#include <cstddef>
#include <cstdint>

struct MaRateRec;
struct USUserRec;

// The kinds of message counted, each against its own rate.
enum class UsFloodKind : std::uint8_t {
  Talk,   // "Talk", "xTlk", "RmMs": talk and whispers, commands typed as talk among them
  Move,   // "UsMv"
  Face,   // "Name", "FNum", "FRGB", "FImg", "Voic", "Badg"
  Props,  // "Plst"
  Rooms,  // "RmRq", "Rmls", "Ulls"
};
inline constexpr std::size_t kUsFloodKinds = 5;

// A sender is dropped only when what it had refused in a spell is at least this many times
// what its rate allowed meanwhile: one sending a little too fast loses the excess and stays.
inline constexpr std::int64_t kFloodDropFactor = 3;

// One kind's bucket of one user. A message costs `seconds` units of the rate, and the bucket
// earns `count` units a second up to `count` messages' worth, so whole seconds are exact. A
// spell of refusals lasts while refusals come less than a whole period apart.
struct UsFloodBucket {
  std::int64_t level = 0;  // units; a bucket never used is full (refilledAt 0)
  std::int64_t refilledAt = 0;
  std::int64_t refusedSince = 0;  // the spell's first refusal
  std::int64_t refusedLast = 0;   // its latest
  std::int64_t refused = 0;       // messages refused in it; 0 before the first spell
};

// A user's buckets, kept in its record.
struct UsFloodRec {
  UsFloodBucket kinds[kUsFloodKinds];
};

enum class UsFloodVerdict { Handle, Refuse, Drop };

// Takes one message from the bucket at second `now`: Handle while it holds one, else Refuse,
// or Drop once the spell of refusals has lasted limits::kRelaySpentGrace seconds and its
// refusals reach kFloodDropFactor times what the rate allowed in it. A count or period below 1
// is taken as 1, one above its cap as the cap.
UsFloodVerdict usFloodTake(UsFloodBucket& bucket, const MaRateRec& rate, std::int64_t now);

// Whether the user's message with `code` may be handled now. A refused one tells the user
// (usTellTooFast); one that shows a persistent flood marks the user for removal, logged
// (usDropTooFast).
bool usFloodAllowed(USUserRec* user, std::uint32_t code);

// Whether a log-on from the user's address may go on now; counts it when it may. Addresses are
// remembered until they have earned back every log-on, at most limits::kMaxLogOnAddresses.
bool usLogOnAllowed(const USUserRec* user);

// Forgets every address (part of a site reset).
void usResetFlood();
// Test seam (UsKeepUsersForTest): keeps a copy of the addresses' log-ons, and puts it back
// after usResetFlood.
void usKeepFloodForTest();
void usPutBackFloodForTest();
