/*
 * Checks both directions between bytes and hex text, and the exact message for each kind of
 * malformed text. Reading accepts either letter case, writing gives lowercase only.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb {
namespace {

TEST(HexTest, WritesLowercaseHighNibbleFirst) {
  // 0x0f must keep its leading zero, and 0xa5 shows the order of the digits.
  const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff, 0x10};
  EXPECT_EQ(to_hex(bytes), "000fa5ff10");
  EXPECT_EQ(to_hex({}), "");
}

TEST(HexTest, ReadsEitherLetterCase) {
  EXPECT_EQ(from_hex("00fFa5Aa"), (std::vector<std::uint8_t>{0x00, 0xff, 0xa5, 0xaa}));
  EXPECT_TRUE(from_hex("").empty());
  // A round trip over all 256 byte values.
  const std::vector<std::uint8_t> all = [] {
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
  }();
  EXPECT_EQ(from_hex(to_hex(all)), all);
}

TEST(HexTest, RefusesMalformedTextWithItsMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The length is judged in bytes: the Hangul case has 2 + 3 + 1 = 6, passes as even, and fails at
  // byte 2 with the whole character named.
  const std::vector<Case> cases{
      {"abc", "Odd number of digits"},
      {"0", "Odd number of digits"},
      {"0g", "Invalid character 'g' at position 1"},
      {"zz00", "Invalid character 'z' at position 0"},
      {"00 1", "Invalid character ' ' at position 2"},
      {"00가0", "Invalid character '가' at position 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      from_hex(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace qb
