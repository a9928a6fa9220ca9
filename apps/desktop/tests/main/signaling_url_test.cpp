#include "main/signaling_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "main/build_flavor.h"

namespace qb::main {
namespace {

TEST(SignalingUrlTest, NativeTreeIsTheProductionBuild) {
  // The native tree links the production flavour: the environment changes nothing.
  ASSERT_FALSE(is_test_server_build());
  const std::string without = builtin_signaling_url();
  ASSERT_EQ(setenv("QBM_SERVER", "ws://127.0.0.1:9000", 1), 0);
  EXPECT_EQ(builtin_signaling_url(), without);
  unsetenv("QBM_SERVER");
  EXPECT_EQ(without, builtin_signaling_url_for(false, std::nullopt));
}

}  // namespace
}  // namespace qb::main
