/*
 * Pins down the quality scale: its codes and order, its names, and its JSON forms. Each value is
 * taken through both name lookups and a JSON round trip, then texts that must be refused are
 * tried, and last the less usual JSON forms.
 */
#include "profile/quality.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "error_text.h"

namespace qb::profile {
namespace {

using qb::test::error_text;

TEST(QualityTest, NamesAndCodesInScaleOrder) {
  struct Case {
    Quality quality;
    int code;
    std::string name;
  };
  const std::vector<Case> cases{
      {Quality::eco, 0, "eco"}, {Quality::automatic, 1, "auto"}, {Quality::sharp, 2, "sharp"}, {Quality::original, 3, "original"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.quality), c.code);
    EXPECT_EQ(quality_name(c.quality), c.name);
    // For a known name both lookups agree; for an unknown one this throws, while find_quality
    // returns nullopt.
    EXPECT_EQ(quality_from_name(c.name), c.quality);
    EXPECT_EQ(find_quality(c.name), c.quality);
    JsonWriter out;
    write_quality(out, c.quality);
    const std::string text = out.take_text();
    EXPECT_EQ(text, "\"" + c.name + "\"");
    EXPECT_EQ(read_json_text(text, read_quality), c.quality);
  }
  // Ordered by code, not alphabetically ("auto" < "eco" as text).
  EXPECT_LT(Quality::eco, Quality::automatic);
  EXPECT_LT(Quality::sharp, Quality::original);
}

TEST(QualityTest, OtherTextsAreUnknownVariants) {
  // "automatic" is the enumerator's spelling in C++, while the stored name is "auto", so it is
  // refused like wrong case or stray spaces.
  for (std::string name : {"Eco", "ECO", " eco", "eco ", "", "automatic", "원본"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_quality(name), std::nullopt);
    EXPECT_EQ(error_text([&] { quality_from_name(name); }),
              "unknown variant `" + name + "`, expected one of `eco`, `auto`, `sharp`, `original`");
  }
}

TEST(QualityTest, JsonForms) {
  // A variant may also be written as an object with one key, but only with null as its value.
  EXPECT_EQ(read_json_text(R"({"sharp":null})", read_quality), Quality::sharp);
  EXPECT_EQ(read_json_text(" \t\n\"original\"", read_quality), Quality::original);
  EXPECT_EQ(read_json_text("null", read_optional_quality), std::nullopt);
  EXPECT_EQ(read_json_text("\"eco\"", read_optional_quality), Quality::eco);
  EXPECT_NE(error_text([] { read_json_text(R"({"sharp":1})", read_quality); }), "no error");
  EXPECT_NE(error_text([] { read_json_text("2", read_quality); }), "no error");
  // The quoted text is 7 characters long, so the error points at its closing quote.
  EXPECT_EQ(error_text([] { read_json_text(R"("Sharp")", read_quality); }),
            "unknown variant `Sharp`, expected one of `eco`, `auto`, `sharp`, `original` at line 1 column 7");
}

}  // namespace
}  // namespace qb::profile
