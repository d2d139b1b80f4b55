// The one time seam of the server: seconds since 1970. Tests move it forward.
#pragma once

#include <cstdint>

std::int64_t Now();

// Test hooks: while frozen, Now() returns the frozen value; Advance moves it.
void ClockFreeze(std::int64_t t);
void ClockAdvance(std::int64_t seconds);
void ClockThaw();
