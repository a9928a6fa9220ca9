// The conversion's vector code as the Windows build compiles it (mingw, whose stack is not
// 32-byte aligned), against the formula, run under Wine.
#include <gtest/gtest.h>

#include "i420_to_rgb_cases.h"

namespace qb::viewer {
namespace {

TEST(I420ToRgbWinTest, VectorCodeMatchesTheFormulaOnOddSizes) { test::for_each_row_code(test::expect_odd_sizes); }

TEST(I420ToRgbWinTest, EveryColourOfTheCube) { test::for_each_row_code(test::expect_every_colour); }

}  // namespace
}  // namespace qb::viewer
