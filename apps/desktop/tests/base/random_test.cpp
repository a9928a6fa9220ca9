#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/error.h"

namespace qb {
namespace {

bool fails(std::span<std::uint8_t>) { return false; }
bool fills_0x11(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0x11);
  return true;
}
bool fills_0x22(std::span<std::uint8_t> out) {
  std::fill(out.begin(), out.end(), 0x22);
  return true;
}
// A generator that writes part of the buffer before it reports failure.
bool scribbles_then_fails(std::span<std::uint8_t> out) {
  out[0] = 0x99;
  return false;
}

TEST(RandomTest, PrimaryGeneratorIsUsedWhenItDelivers) {
  std::array<std::uint8_t, 16> out{};
  fill_random(out, fills_0x11, fills_0x22);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0x11; }));
}

TEST(RandomTest, FallbackGeneratorTakesOverWhenThePrimaryFails) {
  std::array<std::uint8_t, 32> out{};
  fill_random(out, scribbles_then_fails, fills_0x22);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto b) { return b == 0x22; }));
}

TEST(RandomTest, BothGeneratorsFailingGivesTheText) {
  std::array<std::uint8_t, 16> out{};
  out.fill(0x55);
  try {
    fill_random(out, scribbles_then_fails, fails);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "난수를 생성할 수 없습니다.");
    EXPECT_TRUE(e.causes().empty());
  }
}

TEST(RandomTest, SystemGeneratorsDeliverDistinctBytes) {
  const auto a = random_bytes_32();
  const auto b = random_bytes_32();
  EXPECT_NE(a, b);
  EXPECT_NE(random_bytes_16(), random_bytes_16());
  std::array<std::uint8_t, 32> legacy{};
  ASSERT_TRUE(legacy_system_random(legacy));
  EXPECT_NE(legacy, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace qb
