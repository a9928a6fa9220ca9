/*
 * Checks the Windows side of reading environment variables: absence against emptiness, long
 * values, and the conversion from UTF-16 to UTF-8. Each test removes the variable at its end,
 * since the tests share its name.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/error.h"

namespace qb {
namespace {

TEST(EnvironmentWinTest, AbsentEmptyAndSetAreDistinct) {
  // A null value deletes the variable, while the empty string below leaves it set.
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", nullptr));
  EXPECT_FALSE(environment_variable("QB_ENV_TEST_VALUE").has_value());
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", L""));
  EXPECT_EQ(environment_variable("QB_ENV_TEST_VALUE"), "");
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", L"ws://127.0.0.1:9000 \uace0\uac1d"));
  EXPECT_EQ(environment_variable("QB_ENV_TEST_VALUE"), "ws://127.0.0.1:9000 고객");
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", nullptr));
}

TEST(EnvironmentWinTest, LongValuesAreReadWhole) {
  // 5000 units would show a reader that stops at a small fixed buffer.
  const std::wstring long_value(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", long_value.c_str()));
  EXPECT_EQ(environment_variable("QB_ENV_TEST_VALUE"), std::string(5000, 'x'));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", nullptr));
}

TEST(EnvironmentWinTest, UnpairedSurrogateFails) {
  // A high surrogate must be followed by a low one; here 'b' follows, so the value has no UTF-8
  // form.
  const wchar_t value[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", value));
  EXPECT_THROW(environment_variable("QB_ENV_TEST_VALUE"), Error);
  ASSERT_TRUE(SetEnvironmentVariableW(L"QB_ENV_TEST_VALUE", nullptr));
}

}  // namespace
}  // namespace qb
