/*
 * Calls two start-up rules directly, without starting a process: which pipe names a worker
 * accepts, and how many runtime threads to use. Both report refused input by throwing Error.
 */
#include "main/startup_rules.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb::main {
namespace {

TEST(StartupRulesTest, WorkerPipeNameBounds) {
  const std::string prefix = R"(\\.\pipe\Quillbeam.Desktop.)";
  ASSERT_EQ(prefix.size(), 27u);
  EXPECT_NO_THROW(check_worker_pipe_name(prefix));
  EXPECT_NO_THROW(check_worker_pipe_name(prefix + std::string(72, 'a')));  // 99 bytes
  // Besides the length limit, these cover a prefix cut by one byte, a lower-case d in desktop, and
  // an empty name.
  const std::string refused[] = {
      prefix + std::string(73, 'a'),  // 100 bytes
      prefix.substr(0, 26),
      R"(\\.\pipe\Quillbeam.desktop.abc)",
      "",
  };
  for (const auto& name : refused) {
    try {
      check_worker_pipe_name(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(),
                R"(Condition failed: `name.starts_with(r"\\.\pipe\Quillbeam.Desktop.") && name.len() < 100`)");
    }
  }
}

TEST(StartupRulesTest, WorkerCountFromProcessorsOrTheRuntimeVariable) {
  // Without the variable, the processor count is held between 1 and 4: 16 gives 4, 0 gives 1, and
  // 2 stays 2.
  EXPECT_EQ(runtime_worker_count(std::nullopt, 16), 4u);
  EXPECT_EQ(runtime_worker_count(std::nullopt, 0), 1u);
  EXPECT_EQ(runtime_worker_count(std::nullopt, 2), 2u);
  // With the variable the cap does not apply: the count is the runtime's.
  EXPECT_EQ(runtime_worker_count(std::string("8"), 2), 8u);
  for (const char* bad : {"", "0", "-1", "4x", " 4"}) {
    EXPECT_THROW(runtime_worker_count(std::string(bad), 4), Error) << bad;
  }
}

}  // namespace
}  // namespace qb::main
