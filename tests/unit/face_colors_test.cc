#include "client/face_colors.h"

#include <gtest/gtest.h>

namespace {

TEST(FaceColors, NearestTerminalColourNeverBlack) {
  struct Case {
    std::uint32_t rgb;
    int colors;
    int index;
  } const cases[] = {
      {0xCCCC00, 8, 3},     // the default face colour: yellow
      {0xFF0000, 8, 1},     {0x0000FF, 8, 4},   {0xFFFFFF, 8, 7},
      {0x000000, 8, 1},     // black would vanish: the nearest other colour
      {0xFF0000, 16, 9},    // bright red once there are bright colours
      {0xCCCC00, 256, 184}, // cube 4,4,0
      {0x5F87AF, 256, 67},  // exactly cube 1,2,3
      {0x808080, 256, 244}, // the grey ramp
      {0x000000, 256, 232}, // the darkest grey, not black
      {0xCCCC00, 2, -1},    // no colours
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClNearestColor(c.rgb, c.colors), c.index) << std::hex << c.rgb << " " << c.colors;
}

}  // namespace
