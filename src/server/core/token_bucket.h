// A token bucket: tokens earned at a steady rate up to a burst, spent by what they pay for. The
// relay budget (bytes a second) and flood control (messages) both keep theirs this way.
#pragma once

#include <algorithm>
#include <cstdint>

// Refills a bucket holding `level` tokens (below zero when overdrawn), last refilled at second
// `refilledAt` (0: never, and then it starts full), by `rate` tokens a second up to `burst`, to
// second `now`. Returns whether it is full. REQUIRES: rate >= 1, burst >= 0.
inline bool TbRefill(std::int64_t& level, std::int64_t& refilledAt, std::int64_t now,
                     std::int64_t rate, std::int64_t burst) {
  std::int64_t elapsed = std::max<std::int64_t>(now - refilledAt, 0);
  // Compared before multiplying, so a long quiet time cannot overflow the sum.
  bool full = refilledAt == 0 || elapsed > (burst - level) / rate;
  level = full ? burst : level + elapsed * rate;
  refilledAt = now;
  return level == burst;
}
