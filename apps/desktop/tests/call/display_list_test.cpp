/*
 * Checks how the host's display message and the list of other participants are turned from JSON
 * into typed values. Reading is strict: a missing required field, a wrong type or a number out of
 * range throws an Error for the whole message, so a caller never gets a half-filled list. Unknown
 * keys are ignored, and optional fields may be absent.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "call/display_list.h"

namespace qb::call {
namespace {

using nlohmann::json;

// "items" and "selected" are the only keys that must be present; everything else keeps the value
// of a default-constructed DisplayList.
TEST(DisplayListTest, MinimalListHasDefaults) {
  const DisplayList list = read_display_list(json::parse(R"({"items":[],"selected":""})"));
  EXPECT_EQ(list, DisplayList{});
}

TEST(DisplayListTest, FullMessageReadsEveryFieldAndSkipsUnknownKeys) {
  const DisplayList list = read_display_list(json::parse(
      R"({"type":"monitors","oneStep":true,"future":[1],"items":[{"id":"DISPLAY1","width":-1920,"height":1080,"primary":true}],
          "selected":"DISPLAY1","since":4294967295,"quality":"sharp","video":{"width":1280,"height":720,"kbps":900,"fps":30},
          "paused":true,"sharp":true,"tools":false,"console":true,"supportMinimized":false})"));
  ASSERT_EQ(list.items.size(), 1u);
  // The two zeros are members the message does not supply, so a monitor may leave them out. A
  // negative width is accepted as it stands.
  EXPECT_EQ(list.items[0], (Monitor{"DISPLAY1", -1920, 1080, 0, 0, true}));
  EXPECT_EQ(list.since, 4294967295u);
  EXPECT_EQ(list.quality, profile::Quality::sharp);
  EXPECT_EQ(list.video, (VideoInfo{1280, 720, 900, 30}));
  EXPECT_TRUE(list.paused && list.sharp && list.console);
  // Compares with false on purpose: the field is optional, and an explicit false must not be
  // confused with an absent value.
  EXPECT_EQ(list.support_minimized, false);
}

// Holds for these four fields only; a null "paused" is rejected in the next test.
TEST(DisplayListTest, NullReadsAsAbsentWhereOptional) {
  const DisplayList list = read_display_list(
      json::parse(R"({"items":[],"selected":"a","quality":null,"video":null,"since":null,"supportMinimized":null})"));
  EXPECT_FALSE(list.quality || list.video || list.since || list.support_minimized);
}

// Each text breaks one rule. 4294967296 is one above the largest 32-bit unsigned value and
// 3000000000 does not fit a signed 32-bit width. A video object without "fps" fails as a whole,
// and an unknown quality word is an error here instead of being treated as absent.
TEST(DisplayListTest, MismatchesFailTheWholeRead) {
  const char* bad[] = {
      R"({"items":[],"selected":"","quality":"best"})",
      R"({"items":[],"selected":"","paused":null})",
      R"({"items":[],"selected":"","since":4294967296})",
      R"({"items":[],"selected":"","since":-1})",
      R"({"items":[],"selected":"","since":1.5})",
      R"({"items":[{"id":"A","width":3000000000,"height":1,"primary":false}],"selected":""})",
      R"({"items":[{"id":"A","width":1,"height":1}],"selected":""})",
      R"({"items":[],"selected":"","video":{"width":1280,"height":720,"kbps":900}})",
      R"({"items":[]})",
      R"({"selected":""})",
      R"({"items":{},"selected":""})",
      R"({"items":[],"selected":3})",
      R"("monitors")",
  };
  for (const char* text : bad) EXPECT_THROW(read_display_list(json::parse(text)), Error) << text;
}

TEST(DisplayListTest, MissingFieldIsNamed) {
  try {
    read_display_list(json::parse(R"({"items":[]})"));
    // Reached only if nothing was thrown. The try block is used because the message text has to be
    // inspected as well as the type.
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.message().find("selected"), std::string::npos) << e.message();
  }
}

// Each entry must be an array of exactly two strings. An object or a two-letter string such as
// "ab" is not accepted as a pair.
TEST(DisplayListTest, OthersListIsPairsOfTexts) {
  const auto pairs = read_others_list(json::parse(R"([["a","b"],["c","d"]])"));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"c", "d"}));
  EXPECT_TRUE(read_others_list(json::parse("[]")).empty());
  for (const char* text : {R"([["a"]])", R"([["a","b","c"]])", R"([["a",1]])", R"({"a":"b"})", R"(["ab"])"}) {
    EXPECT_THROW(read_others_list(json::parse(text)), Error) << text;
  }
}

}  // namespace
}  // namespace qb::call
