#include "base/wide_string.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"

namespace qb {
namespace {

TEST(Utf32Test, RoundTripsEveryEncodingLength) {
  const std::u32string chars = {U'a', U'\u00DF', U'\uAC00', U'\U0001F600', U'\U0010FFFF', U'\0'};
  const std::string text = utf32_to_utf8(chars);
  EXPECT_EQ(text, std::string("a\xC3\x9F\xEA\xB0\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\0", 15));
  EXPECT_EQ(utf8_to_utf32(text), chars);
  EXPECT_EQ(utf8_to_utf32(""), U"");
}

TEST(Utf32Test, RefusesWhatIsNoText) {
  for (const std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80",
                                "ok\xFF"}) {
    EXPECT_THROW(utf8_to_utf32(bad), Error) << bad;
  }
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    EXPECT_THROW(utf32_to_utf8(std::u32string(1, bad)), Error);
  }
}

// The strict conversion refuses an unpaired surrogate; the lossy one, for texts read back from
// the system, puts U+FFFD in its place and keeps the rest.
TEST(Utf16Test, UnpairedSurrogatesFailOrBecomeReplacementCharacters) {
  struct Case {
    std::u16string units;
    std::optional<std::string> strict;  // nothing: the conversion fails
    std::string lossy;
  };
  const Case cases[] = {
      {u"", "", ""},
      {u"가a\U0001F600", "가a😀", "가a😀"},
      {{u'a', char16_t(0xD800), u'b'}, std::nullopt, "a\uFFFDb"},
      {{char16_t(0xDC00)}, std::nullopt, "\uFFFD"},
      {{u'x', char16_t(0xD83D)}, std::nullopt, "x\uFFFD"},
      {{char16_t(0xDE00), char16_t(0xD83D)}, std::nullopt, "\uFFFD\uFFFD"},
      {{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)}, std::nullopt, "\uFFFD😀"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    if (c.strict) {
      EXPECT_EQ(utf16_to_utf8(c.units), *c.strict);
      EXPECT_EQ(utf8_to_utf16(*c.strict), c.units);
    } else {
      EXPECT_THROW(utf16_to_utf8(c.units), Error);
    }
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
  }
}

}  // namespace
}  // namespace qb
