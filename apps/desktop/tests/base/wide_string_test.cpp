/*
 * Checks the conversion between UTF-8 and UTF-32 in both directions, and that malformed input
 * throws Error.
 */
#include "base/wide_string.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb {
namespace {

TEST(Utf32Test, RoundTripsEveryEncodingLength) {
  const std::u32string chars = {U'a', U'\u00DF', U'\uAC00', U'\U0001F600', U'\U0010FFFF', U'\0'};
  const std::string text = utf32_to_utf8(chars);
  // The length is 1 + 2 + 3 + 4 + 4 + 1 = 15 bytes, given explicitly so that the final NUL is
  // kept.
  EXPECT_EQ(text, std::string("a\xC3\x9F\xEA\xB0\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\0", 15));
  EXPECT_EQ(utf8_to_utf32(text), chars);
  EXPECT_EQ(utf8_to_utf32(""), U"");
}

TEST(Utf32Test, RefusesWhatIsNoText) {
  // Overlong forms, a surrogate, a value above U+10FFFF, a cut-off sequence and stray bytes.
  for (const std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80",
                                "ok\xFF"}) {
    EXPECT_THROW(utf8_to_utf32(bad), Error) << bad;
  }
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    EXPECT_THROW(utf32_to_utf8(std::u32string(1, bad)), Error);
  }
}

}  // namespace
}  // namespace qb
