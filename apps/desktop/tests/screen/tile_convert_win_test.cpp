// The AVX2 conversion as the Windows build compiles it (mingw, whose stack is not 32-byte
// aligned) against the plain one, run under Wine.
#include <gtest/gtest.h>

#include "screen/tile_convert.h"
#include "tile_convert_cases.h"

namespace qb::screen {
namespace {

TEST(TileConvertWinTest, Avx2MatchesScalarOnRandomFramesOfOddSizes) { test::expect_avx2_matches_scalar_on_odd_sizes(); }

TEST(TileConvertWinTest, DispatcherConvertsLikeThePlainVersion) { test::expect_dispatcher_matches_scalar(); }

}  // namespace
}  // namespace qb::screen
