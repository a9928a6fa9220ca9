/*
 * Checks on a POSIX system that a variable's absence, emptiness and text are told apart and that
 * undecodable bytes raise an error.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/error.h"

namespace qb {
namespace {

TEST(EnvironmentTest, AbsentEmptyAndSetAreDistinct) {
  // An inherited value would break the first expectation.
  unsetenv("QB_ENV_TEST_VALUE");
  EXPECT_FALSE(environment_variable("QB_ENV_TEST_VALUE").has_value());
  ASSERT_EQ(setenv("QB_ENV_TEST_VALUE", "", 1), 0);
  EXPECT_EQ(environment_variable("QB_ENV_TEST_VALUE"), "");
  ASSERT_EQ(setenv("QB_ENV_TEST_VALUE", "ws://127.0.0.1:9000 고객", 1), 0);
  EXPECT_EQ(environment_variable("QB_ENV_TEST_VALUE"), "ws://127.0.0.1:9000 고객");
  unsetenv("QB_ENV_TEST_VALUE");
}

TEST(EnvironmentTest, ValueThatIsNotUnicodeFails) {
  // Neither 0xff nor 0xfe can occur in UTF-8.
  ASSERT_EQ(setenv("QB_ENV_TEST_VALUE", "\xff\xfe", 1), 0);
  EXPECT_THROW(environment_variable("QB_ENV_TEST_VALUE"), Error);
  unsetenv("QB_ENV_TEST_VALUE");
}

}  // namespace
}  // namespace qb
