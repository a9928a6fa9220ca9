/*
 * Checks two small rules of the session loop: which WebSocket close codes count as a lost
 * connection, and how a signaling text is parsed and its type read. A close without a code is not
 * a loss.
 */
#include "main/loop_rules.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb::main {
namespace {

TEST(LoopRulesTest, CloseCodesThatMeanALostConnection) {
  for (std::uint16_t code : {1001, 1011, 1012, 1013}) EXPECT_TRUE(close_means_lost(code)) << code;
  for (std::uint16_t code : {1000, 1002, 1007, 1008, 1009, 4000}) EXPECT_FALSE(close_means_lost(code)) << code;
  EXPECT_FALSE(close_means_lost(std::nullopt));
}

TEST(LoopRulesTest, MessagesAndTheirType) {
  EXPECT_EQ(message_type(parse_signaling_text(R"({"type":"joined","id":"a"})")), "joined");
  // Valid JSON without a string type gives an empty type, not an error; only broken JSON throws.
  EXPECT_EQ(message_type(parse_signaling_text(R"({"type":5})")), "");
  EXPECT_EQ(message_type(parse_signaling_text(R"(["joined"])")), "");
  EXPECT_EQ(message_type(parse_signaling_text("null")), "");
  try {
    parse_signaling_text("{");
    ADD_FAILURE() << "a lone brace is not JSON";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "EOF while parsing an object at line 1 column 1");
  }
}

}  // namespace
}  // namespace qb::main
