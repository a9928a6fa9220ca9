#include <gtest/gtest.h>

#include "main/diagnostic_viewer.h"

namespace qb::main {
namespace {

TEST(DiagnosticViewerTest, LimitedRangeColours) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint32_t colour;
  } cases[] = {
      {16, 128, 128, 0x000000},   // black
      {235, 128, 128, 0xFFFFFF},  // white (254.9 rounds up)
      {126, 128, 128, 0x808080},  // grey
      {255, 0, 255, 0xFFE114},    // red clamped at 255
      {0, 255, 0, 0x0024EE},      // red clamped at 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(i420_colour(c.y, c.u, c.v), c.colour) << int(c.y) << " " << int(c.u) << " " << int(c.v);
  }
}

}  // namespace
}  // namespace qb::main
