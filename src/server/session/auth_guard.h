// Password guessing: failed attempts at a password ("auth", and the log-on of a private site)
// are counted per connection and per peer address. A connection that keeps failing is answered
// more and more slowly and then dropped; an address that keeps failing is refused for a while.
// Every failure is logged with the name tried, never the password.
#pragma once

#include <cstdint>
#include <string_view>

struct USUserRec;

// Failures on one connection answered at once: a person who mistypes a password rarely gets
// it wrong three times running.
inline constexpr int kAuthFreeFailures = 3;
// After those, an attempt is checked only once a wait has passed: 1 second after the third
// failure, doubling with each further one, at most a minute. A person retyping a password
// takes longer than the early waits; a program guessing gets a handful of checks a minute.
inline constexpr std::int64_t kAuthFirstWait = 1;
inline constexpr std::int64_t kAuthMaxWait = 60;
// Failures after which a connection is dropped: past anything an honest person meets, and a
// guesser that does not wait reaches it within a few messages.
inline constexpr int kAuthDropFailures = 10;
// Failures from one address within the window that block it, and how long the block lasts.
// Twenty failures in ten minutes is several people behind one address all forgetting their
// passwords at once; a guesser reconnecting gets at most that many checks per block.
inline constexpr int kAuthAddressFailures = 20;
inline constexpr std::int64_t kAuthAddressWindow = 10 * 60;
inline constexpr std::int64_t kAuthBlockTime = 15 * 60;

// Whether an attempt at a password by this user may be checked now. It may not while the
// user's address is blocked or before the connection's wait has passed: the user is told, and
// the attempt counts as a failure without the password being looked at.
bool usGuardAdmits(USUserRec* user, std::string_view name);
// A password that did not match `name`: counted for the connection and its address, logged;
// starts the connection's wait, drops it with "Kill" at kAuthDropFailures (unless it is being
// removed already), and blocks the address at kAuthAddressFailures within the window.
void usGuardFailed(USUserRec* user, std::string_view name);
// A password that matched: the connection's count starts again (its address's does not).
void usGuardPassed(USUserRec* user);
// Whether log-ons and passwords from the user's address are refused now.
bool usAddressBlocked(const USUserRec* user);

// Forgets every address (a site reset).
void usResetAuthGuard();
