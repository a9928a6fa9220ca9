/*
 * Checks the lenient lookups used on received JSON messages. A key of the wrong kind is treated
 * like a missing one: text gives the fallback, a flag false, a count nothing. None of the lookups
 * throws here, even when the message is no object.
 */
#include "base/json_message.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace qb {
namespace {

TEST(JsonMessage, KeysCountOnlyWithTheExpectedKind) {
  // The odd kinds are deliberate: a number as name, a number and a text where flags are asked for,
  // and a fraction and a negative where counts are.
  const auto message = parse_json_value(
      R"({"type":"ready","id":"p1","name":7,"console":1,"device":null,"stable":true,"heartbeat":false,)"
      R"("approvalMs":120000,"inviteMs":2.5,"n":-1,"big":18446744073709551615,"flag":"true"})");
  EXPECT_EQ(message_text(message, "type"), "ready");
  EXPECT_EQ(message_text(message, "id", "x"), "p1");
  EXPECT_EQ(message_text(message, "name", "고객 PC"), "고객 PC");
  EXPECT_EQ(message_text(message, "device"), "");
  EXPECT_EQ(message_text(message, "absent", "fallback"), "fallback");

  EXPECT_TRUE(message_flag(message, "stable"));
  EXPECT_FALSE(message_flag(message, "heartbeat"));
  EXPECT_FALSE(message_flag(message, "console"));
  EXPECT_FALSE(message_flag(message, "flag"));
  EXPECT_FALSE(message_flag(message, "absent"));

  EXPECT_EQ(message_count(message, "approvalMs"), 120000u);
  // The largest unsigned 64-bit value must not pass through a double or a signed type.
  EXPECT_EQ(message_count(message, "big"), UINT64_MAX);
  EXPECT_EQ(message_count(message, "inviteMs"), std::nullopt);
  EXPECT_EQ(message_count(message, "n"), std::nullopt);
  EXPECT_EQ(message_count(message, "type"), std::nullopt);
  EXPECT_EQ(message_count(message, "absent"), std::nullopt);
}

TEST(JsonMessage, ValuesBuiltInCodeAndNonObjects) {
  // Numbers built from C++ ints are stored as signed, unlike parsed ones, so 5 must count although
  // its stored kind differs. 5.0 stays a float and does not count.
  const nlohmann::json built = {{"n", 5}, {"m", -5}, {"f", 5.0}};
  EXPECT_EQ(message_count(built, "n"), 5u);
  EXPECT_EQ(message_count(built, "m"), std::nullopt);
  EXPECT_EQ(message_count(built, "f"), std::nullopt);
  // The array and the string both contain the word "type", but neither has a key of that name.
  for (const auto& other : {nlohmann::json::array({"type"}), nlohmann::json("type"), nlohmann::json()}) {
    EXPECT_EQ(message_text(other, "type", "-"), "-");
    EXPECT_FALSE(message_flag(other, "type"));
    EXPECT_EQ(message_count(other, "type"), std::nullopt);
  }
}

}  // namespace
}  // namespace qb
