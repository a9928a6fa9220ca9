/*
 * Checks start-up inputs and throws on a malformed one; only an absent worker count falls back to
 * a default.
 */
#include "main/startup_rules.h"

#include <charconv>

#include "base/error.h"
#include "base/runtime.h"

namespace qb::main {

void check_worker_pipe_name(std::string_view name) {
  if (!name.starts_with(kWorkerPipePrefix) || name.size() >= 100) {
    throw condition_failed(R"(name.starts_with(r"\\.\pipe\Quillbeam.Desktop.") && name.len() < 100)");
  }
}

unsigned runtime_worker_count(const std::optional<std::string>& variable, unsigned reported_processors) {
  if (!variable) return default_worker_count(reported_processors);
  unsigned count = 0;
  const auto* end = variable->data() + variable->size();
  const auto [ptr, ec] = std::from_chars(variable->data(), end, count);
  // from_chars stops at the first non-digit, so "4x" leaves ptr before end; "", "-1", " 4" and
  // overflowing values set ec.
  if (ec != std::errc() || ptr != end || count == 0) {
    throw Error(std::string(kWorkerThreadsVariable) + " must be a positive integer, got \"" + *variable + "\"");
  }
  return count;
}

}  // namespace qb::main
