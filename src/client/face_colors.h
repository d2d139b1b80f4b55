// Face colours as a terminal can show them: a user's name takes the terminal colour nearest to
// the face colour its client chose.
#pragma once

#include <cstdint>

// The index of the terminal colour nearest to `rgb` (0xRRGGBB) among the colours a terminal
// with `colors` colours has: the xterm cube and grey ramp (16..255) from 256 on, the eight
// basic colours (and their bright forms from 16 on) below that. Black is never chosen, so no
// name vanishes on a dark background; -1 when the terminal has fewer than 8 colours.
int ClNearestColor(std::uint32_t rgb, int colors);
