/*
 * Checks that trimming strips each listed Unicode white-space character from both ends and leaves
 * inner blanks, similar-looking characters and malformed bytes alone.
 */
#include "base/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

TEST(WhiteSpaceTest, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<std::string> spaces = {
      "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
      "\u202F", "\u205F", "\u3000"};
  for (const auto& space : spaces) {
    SCOPED_TRACE(testing::PrintToString(space));
    // One in front and two behind, so trimming has to repeat until it meets another character.
    EXPECT_EQ(trim_white_space(space + "a b" + space + space), "a b");
    EXPECT_EQ(trim_white_space(space), "");
  }
}

// Trimming must compare whole characters: U+3001 shares its first two UTF-8 bytes, E3 80, with the
// white space U+3000, and a lone A0 byte is not U+00A0.
TEST(WhiteSpaceTest, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  for (const auto& c : std::vector<Case>{
           {"", ""},
           {"abc", "abc"},
           {" 한국 ", "한국"},
           // Zero-width space, zero-width joiner, word joiner and the byte-order mark are not White_Space.
           {"\u200Ba\u200B", "\u200Ba\u200B"},
           {"\u200Da", "\u200Da"},
           {"a\u2060", "a\u2060"},
           {"\uFEFFa\uFEFF", "\uFEFFa\uFEFF"},
           {"\u00A0\u3001", "\u3001"},
           // Bytes that are not UTF-8 stay as they are.
           {"\xa0 x \xe3\x80", "\xa0 x \xe3\x80"},
           {" \x80", "\x80"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(trim_white_space(c.input), c.trimmed);
  }
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_FALSE(is_white_space(U'\u180E'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
}

}  // namespace
}  // namespace qb
