/*
 * Checks the accept value derived from a handshake key, then whether an upgrade answer's three
 * optional headers are accepted against the key that was sent.
 */
#include <gtest/gtest.h>

#include "main/websocket_handshake.h"

namespace qb::main {
namespace {

// The example handshake of RFC 6455 (1.3).
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(WebSocketHandshakeTest, AcceptKeyOfTheExampleHandshake) {
  EXPECT_EQ(websocket_accept_for(kKey), kAccept);
  // A second key must give a different value; a function that returned a constant would pass the
  // line above.
  EXPECT_NE(websocket_accept_for("x3JJHMbDL1EzLkh9GBhXDw=="), kAccept);
}

TEST(WebSocketHandshakeTest, AnswersThatDoNotCompleteTheUpgradeAreRefused) {
  const std::string accept(kAccept);
  struct Case {
    const char* name;
    UpgradeAnswer answer;
    bool valid;
  };
  // Each refused row spoils one header of the complete one. "upgraded" contains "upgrade", so a
  // substring search would wrongly accept it, and base64 is case-sensitive, unlike the other two
  // values.
  const Case cases[] = {
      {"complete", {"websocket", "Upgrade", accept}, true},
      {"case and blanks ignored", {" WebSocket ", "keep-alive, upgrade", " " + accept + " "}, true},
      {"wrong accept key", {"websocket", "Upgrade", "dGhlIHNhbXBsZSBub25jZQ=="}, false},
      {"accept in the wrong case", {"websocket", "Upgrade", "S3PPLMBITXAQ9KYGZZHZRBK+XOO="}, false},
      {"no accept header (answer cut short)", {"websocket", "Upgrade", std::nullopt}, false},
      {"no upgrade header", {std::nullopt, "Upgrade", accept}, false},
      {"another protocol", {"h2c", "Upgrade", accept}, false},
      {"no connection header", {"websocket", std::nullopt, accept}, false},
      {"connection without the token", {"websocket", "keep-alive, upgraded", accept}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(upgrade_answer_valid(c.answer, kKey), c.valid) << c.name;
  // All three headers are good here, so only the empty key can cause the refusal.
  EXPECT_FALSE(upgrade_answer_valid({"websocket", "Upgrade", accept}, "")) << "no key was sent";
}

}  // namespace
}  // namespace qb::main
