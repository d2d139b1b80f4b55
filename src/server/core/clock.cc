/*
 * Now() reads the system clock unless a test has frozen it at a value that ClockAdvance moves.
 */
#include "core/clock.h"

#include <ctime>

namespace {
bool gFrozen = false;
std::int64_t gFrozenAt = 0;
}  // namespace

std::int64_t Now() { return gFrozen ? gFrozenAt : static_cast<std::int64_t>(::time(nullptr)); }

void ClockFreeze(std::int64_t t) {
  gFrozen = true;
  gFrozenAt = t;
}

void ClockAdvance(std::int64_t seconds) {
  // Advancing a running clock first freezes it at the current time, so it then stays still between
  // advances.
  if (!gFrozen) ClockFreeze(Now());
  gFrozenAt += seconds;
}

void ClockThaw() { gFrozen = false; }
