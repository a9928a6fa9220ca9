/*
 * Checks which strings may stand as an HTTP field value and how a bearer credential becomes a
 * complete header line. The first test runs a table through the predicate; the second builds one
 * line and expects an Error for each credential that would break or split the header.
 */
#include "main/authorization_header.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace qb::main {
namespace {

using namespace std::string_literals;

TEST(AuthorizationHeaderTest, FieldValues) {
  struct Case {
    // A std::string, because the row with an embedded NUL would end at that byte as a C string.
    std::string value;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"Bearer 0123456789abcdef", true},
      {"Bearer  two\tblanks inside", true},
      {"!~", true},
      {"Bearer \x80\xff obs-text", true},
      {"Bearer 토큰", true},  // UTF-8 bytes are obs-text
      {" Bearer x", false},
      {"\tBearer x", false},
      {"Bearer x ", false},
      {"Bearer x\t", false},
      {"Bearer ", false},
      {"Bearer a\rb", false},
      {"Bearer a\nb", false},
      {"Bearer a\r\nInjected: yes", false},
      {"Bearer a\0b"s, false},
      {"Bearer a\x01" "b", false},
      {"Bearer a\x1f" "b", false},
      {"Bearer a\x7f" "b", false},
      {"\v", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_http_field_value(c.value), c.valid) << testing::PrintToString(c.value);
  }
}

TEST(AuthorizationHeaderTest, BearerHeaderLineAndItsRefusals) {
  EXPECT_EQ(bearer_authorization_header("3f9a").view(), "Authorization: Bearer 3f9a");
  const std::string refused[] = {"", "secret-token\r\nX-Evil: 1", "secret-token\n", "secret\0token"s,
                                 "secret-token ", "\x7fsecret-token"};
  for (const auto& credential : refused) {
    try {
      bearer_authorization_header(credential);
      ADD_FAILURE() << "accepted " << testing::PrintToString(credential);
    } catch (const Error& e) {
      EXPECT_EQ(e.full(), "잘못된 인증 헤더입니다.");
      // Each refused credential except the empty one contains "secret", so finding that word means
      // the diagnostic leaks the credential.
      EXPECT_EQ(e.diagnostic().find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qb::main
