#include "base/lower_case.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qb
