/*
 * Checks how a text that is too wide is shortened to a head, an ellipsis and a tail, and that
 * fitting text stays whole while line breaks turn into blanks.
 */
#include "base/ellipsize.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(EllipsizeMiddleTest, KeepsTheStartAndTheEnd) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  // Widths count characters, the ellipsis included. For width 12, q = 12 / 3 = 4 gives the tail
  // and 12 - 1 - 4 = 7 the head. For 400, q = 133 is masked to 5, leaving a head of 394.
  const std::vector<Case> cases{
      {"short", 44, "short"},
      {"exactly4", 8, "exactly4"},
      {"ABCDEFG", 4, "AB…G"},                       // q = 1
      {"0123456789abcdefghij", 12, "0123456…ghij"},  // q = 4
      {"고객사 본사 3층 회계팀 김과장님 자리 PC", 12, "고객사 본사 …리 PC"},
      {"line\nbreak\rtext", 44, "line break text"},
      {"abcdef", 1, "…"},  // q = 0 and no head
      {"abcdef", 2, "a…"},
      {"abcdef", 3, "a…f"},
      {"", 0, ""},
      {"abcdefghijklmnopqrstuvwxyz0123", 24, "abcdefghijklmno…wxyz0123"},      // 15 + 1 + 8
      {"abcdefghijklmnopqrstuvwxyz0123", 28, "abcdefghijklmnopqr…vwxyz0123"},   // 18 + 1 + 9
      {std::string(394, 'a') + std::string(2, 'b') + "cdefg", 400, std::string(394, 'a') + "…cdefg"},  // q = 133 AND 127
      {std::string(375, 'a') + std::string(130, 'z'), 383, std::string(255, 'a') + "…" + std::string(127, 'z')},
  };
  for (const auto& c : cases) EXPECT_EQ(ellipsize_middle(c.text, c.width), c.expected) << c.text << " / " << c.width;
}

}  // namespace
}  // namespace qb
