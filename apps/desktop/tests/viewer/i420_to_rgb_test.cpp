#include <gtest/gtest.h>

#include "i420_to_rgb_cases.h"
#include "viewer/i420_to_rgb.h"

namespace qb::viewer {
namespace {

TEST(I420ToRgbTest, ColourEndpoints) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint32_t pixel;
  } cases[] = {
      {16, 128, 128, 0x00000000},   // video black
      {235, 128, 128, 0x00FFFFFF},  // video white
      {0, 128, 128, 0x00000000},    // below black clamps
      {255, 128, 128, 0x00FFFFFF},  // above white clamps
      {126, 128, 128, 0x00808080},  // mid grey: (298 x 110 + 128) >> 8 = 128
      {81, 90, 240, 0x00FF0000},    // red
      {145, 54, 34, 0x0000FF01},    // green: B = (38570 - 38184) >> 8 = 1
      {41, 240, 110, 0x000000FF},   // blue
      {255, 0, 255, 0x00FFE114},    // R 481 clamps; G (71350 + 12800 - 26416) >> 8 = 225; B 20
      {0, 255, 0, 0x000024ED},      // R below 0 clamps; G (-4640 - 12700 + 26624) >> 8 = 36; B 237
  };
  for (const Case& c : cases)
    EXPECT_EQ(i420_pixel(c.y, c.u, c.v), c.pixel) << int(c.y) << " " << int(c.u) << " " << int(c.v);
}

TEST(I420ToRgbTest, EveryColourOfTheCubeConvertsByTheFormula) { test::for_each_row_code(test::expect_every_colour); }

TEST(I420ToRgbTest, OddSizesAndPaddedStrides) { test::for_each_row_code(test::expect_odd_sizes); }

}  // namespace
}  // namespace qb::viewer
