#include "base/lower_case.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb {
namespace {

TEST(LowerCaseTest, UnicodeLetters) {
  EXPECT_EQ(to_lower_case("Kim.Ops+1@Example.KR"), "kim.ops+1@example.kr");
  EXPECT_EQ(to_lower_case("ÄÖÜ@Straße.DE"), "äöü@straße.de");
  EXPECT_EQ(to_lower_case("ΑΒΓ.ДЖ"), "αβγ.дж");
  EXPECT_EQ(to_lower_case("상담원@회사.kr"), "상담원@회사.kr");
  EXPECT_EQ(to_lower_case("𝐀😀"), "𝐀😀");
  EXPECT_EQ(to_lower_case(""), "");
}

// What the full mapping adds to a per-character one, and mappings far from ASCII.
TEST(LowerCaseTest, FullMapping) {
  const struct {
    const char* text;
    const char* lower;
  } cases[] = {
      {"İstanbul", "i\u0307stanbul"},          // one character becomes two
      {"ΟΔΟΣ", "οδος"},                         // final sigma at the end of the word
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},                 // each word has its own end
      {"Σ", "σ"},                               // no cased letter before it
      {"ΑΣ'Β", "ασ'β"},                         // an apostrophe is case-ignorable: a letter follows
      {"ΑΣ.", "ας."},                           // a full stop ends the word
      {"ǅ Ǉ", "ǆ ǉ"},                           // title-case digraphs
      {"ⅧⒶ", "ⅷⓐ"},                             // numerals and circled letters are cased too
      {"𐐀𞤀", "𐐨𞤢"},                             // beyond the BMP: Deseret, Adlam
      {"Ａ", "ａ"},                              // full width
      {"K", "k"},                               // the Kelvin sign
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_case(c.text), c.lower) << c.text;
}

TEST(LowerCaseTest, InvalidTextIsRefused) {
  try {
    to_lower_case("ab\xC3");
    FAIL() << "invalid UTF-8 was lowered";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "텍스트를 변환할 수 없습니다.");
  }
}

}  // namespace
}  // namespace qb
