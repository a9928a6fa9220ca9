// The two system generators of the Windows build, each on its own and as the fallback pair.
#include "base/random.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

bool fails(std::span<std::uint8_t>) { return false; }

TEST(RandomWinTest, PreferredGeneratorDelivers) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(system_random(a));
  ASSERT_TRUE(system_random(b));
  EXPECT_NE(a, b);
  EXPECT_NE(random_bytes_16(), random_bytes_16());
}

TEST(RandomWinTest, LegacyGeneratorIsFoundAtRunTimeAndDelivers) {
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(legacy_system_random(a));
  ASSERT_TRUE(legacy_system_random(b));
  EXPECT_NE(a, b);
  // As the fallback behind a failing primary.
  std::array<std::uint8_t, 32> out{};
  fill_random(out, fails, legacy_system_random);
  EXPECT_NE(out, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace qb
