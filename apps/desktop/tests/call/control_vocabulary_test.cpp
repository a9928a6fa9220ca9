/*
 * Checks the rules that decide whether a control message is acted on: whether its type needs
 * control, whether its epoch is current, and whether the picture it refers to was really sent.
 * Quality keywords are covered in both directions. The functions are called directly with parsed
 * JSON, so no session is involved.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "call/control_vocabulary.h"
#include "call/transport.h"

namespace qb::call {
namespace {

using nlohmann::json;

// Anything not on the open list needs control, including the empty string, unknown types and
// "Ping" with a capital. A newly added message type is therefore restricted until it is listed as
// open.
TEST(ControlVocabularyTest, WhichHostMessagesNeedControl) {
  for (const char* open : {"ping", "viewer-visibility", "quality", "pointer", "select-monitor", "request-control",
                           "clipboard-setting", "support-ready", "support-state", "support-pass"}) {
    EXPECT_FALSE(needs_control(open)) << open;
  }
  for (const char* held : {"move", "drag", "down", "up", "click", "wheel", "key", "chord", "text", "secure-attention",
                           "support-window", "clipboard-ready", "clipboard", "Ping", "", "unknown"}) {
    EXPECT_TRUE(needs_control(held)) << held;
  }
}

// The value must be a JSON integer equal to the current epoch. A string "7", a fraction, null or a
// missing key counts as a mismatch and does not throw.
TEST(ControlVocabularyTest, EpochMustBeTheCurrentOne) {
  EXPECT_TRUE(epoch_is(json::parse(R"({"epoch":7})"), 7));
  for (const char* text : {R"({"epoch":6})", R"({"epoch":8})", R"({"epoch":-7})", R"({"epoch":7.5})",
                           R"({"epoch":"7"})", R"({"epoch":null})", R"({})"}) {
    EXPECT_FALSE(epoch_is(json::parse(text), 7)) << text;
  }
}

// A frame is accepted from first to last inclusive, counted modulo 2^32. With first 4294967290 and
// last 5 the range spans 11 steps: frame 2 lies 8 steps in and passes, frame 6 lies 12 steps in
// and fails. 4294967306 is 2^32 + 10, so cutting it to 32 bits would wrongly turn it into the
// valid 10.
TEST(ControlVocabularyTest, FrameRule) {
  struct Case {
    std::optional<std::uint32_t> first, last;
    bool frameless;
    // Overrides frameless: when set, a message without a usable frame is refused even on a stream
    // that allows unstamped input.
    bool required;
    const char* message;
    bool accepted;
  };
  const Case cases[] = {
      {10, 20, false, false, R"({"frame":10})", true},
      {10, 20, false, false, R"({"frame":20})", true},
      {10, 20, false, false, R"({"frame":21})", false},  // one above the last picture sent
      {10, 20, false, false, R"({"frame":9})", false},
      {4294967290u, 5, false, false, R"({"frame":2})", true},  // the counter wrapped
      {4294967290u, 5, false, false, R"({"frame":4294967295})", true},
      {4294967290u, 5, false, false, R"({"frame":6})", false},
      {10, 20, false, false, R"({"frame":4294967306})", false},  // not below 2^32
      {std::nullopt, std::nullopt, true, false, R"({"frame":3})", false},  // no picture sent yet
      {std::nullopt, std::nullopt, true, false, R"({})", true},  // frameless input still allowed
      {std::nullopt, std::nullopt, true, true, R"({})", false},  // but never for pointer / console input
      {10, 20, false, false, R"({})", false},
      {10, 20, false, false, R"({"frame":-1})", false},
      {10, 20, true, false, R"({"frame":"15"})", true},  // unusable frame: the frameless rule decides
  };
  for (const Case& c : cases) {
    PeerStream stream;
    stream.since = c.first;
    stream.last_timestamp = c.last;
    stream.unstamped_input = c.frameless;
    EXPECT_EQ(frame_accepted(stream, json::parse(c.message), c.required), c.accepted) << c.message;
  }
}

TEST(ControlVocabularyTest, QualityKeywords) {
  // Named variables are needed because the parser takes a pointer to the JSON value; a null
  // pointer stands for a missing key.
  const json eco = "eco", automatic = "auto", sharp = "sharp", original = "original";
  EXPECT_EQ(parse_quality_keyword(&eco), profile::Quality::eco);
  EXPECT_EQ(parse_quality_keyword(&automatic), profile::Quality::automatic);
  EXPECT_EQ(parse_quality_keyword(&sharp), profile::Quality::sharp);
  EXPECT_EQ(parse_quality_keyword(&original), profile::Quality::original);
  // Keywords match exactly, with no trimming or case folding, and values of another type give no
  // quality instead of an error.
  for (const json& other : {json("Sharp"), json("AUTO"), json(" eco"), json(2), json(nullptr), json::array()}) {
    EXPECT_EQ(parse_quality_keyword(&other), std::nullopt) << other.dump();
  }
  EXPECT_EQ(parse_quality_keyword(nullptr), std::nullopt);
  EXPECT_EQ(quality_to_json(profile::Quality::automatic), "auto");
  EXPECT_EQ(quality_to_json(profile::Quality::sharp), "sharp");
  EXPECT_EQ(quality_to_json(profile::Quality::original), "original");
  EXPECT_EQ(quality_to_json(profile::Quality::eco), "eco");
  // A value outside the enumeration is still written as a valid keyword, "eco".
  EXPECT_EQ(quality_to_json(static_cast<profile::Quality>(255)), "eco");
}

}  // namespace
}  // namespace qb::call
