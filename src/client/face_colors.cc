/*
 * Maps a 0xRRGGBB face colour to the terminal palette index whose xterm colour is closest by
 * squared distance, over a range of indices that depends on how many colours the terminal has.
 */
#include "client/face_colors.h"

#include <limits>

namespace {

struct Rgb {
  int r, g, b;
};

// The basic colours as xterm draws them; terminals differ a little, which nearest hardly minds.
constexpr Rgb kBasic[16] = {{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                            {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                            {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                            {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
constexpr int kCubeLevel[6] = {0, 95, 135, 175, 215, 255};

Rgb paletteColor(int index) {
  if (index < 16) return kBasic[index];
  if (index >= 232) {
    // Grey ramp from 232, value 8, up to 255, value 238, in steps of 10.
    int v = 8 + 10 * (index - 232);
    return {v, v, v};
  }
  int i = index - 16;
  // Cube index split into red, green and blue levels. For example, 196 gives i=180, and 180/36=5,
  // 180/6%6=0, 180%6=0, which is {255, 0, 0}.
  return {kCubeLevel[i / 36], kCubeLevel[i / 6 % 6], kCubeLevel[i % 6]};
}

}  // namespace

int ClNearestColor(std::uint32_t rgb, int colors) {
  if (colors < 8) return -1;
  Rgb want{static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
           static_cast<int>(rgb & 0xFF)};
  // Index 0 and index 16 are black and are skipped. With 256 colours the basic 16 are left out and
  // the search covers 17..255. With 16 to 255 colours it covers 1..15, and with 8 to 15 it covers
  // 1..7.
  int first = colors >= 256 ? 17 : 1;  // 0 and 16 are black
  int last = colors >= 256 ? 255 : colors >= 16 ? 15 : 7;
  int best = first;
  long bestDistance = std::numeric_limits<long>::max();
  for (int i = first; i <= last; ++i) {
    Rgb c = paletteColor(i);
    long d = long(c.r - want.r) * (c.r - want.r) + long(c.g - want.g) * (c.g - want.g) +
             long(c.b - want.b) * (c.b - want.b);
    // Strict less-than means a tie keeps the lower index.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}
