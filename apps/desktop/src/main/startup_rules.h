// The portable rules of start-up: the worker pipe name and the runtime's worker count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/pipe_names.h"

namespace qb::main {

using console::kWorkerPipePrefix;
// The runtime's own worker-count variable: when present, the runtime takes its count from it.
inline constexpr const char* kWorkerThreadsVariable = "QB_WORKER_THREADS";

// Throws unless `name` is a worker pipe name: the prefix and fewer than 100 bytes.
void check_worker_pipe_name(std::string_view name);

// Worker threads of the multi-threaded runtime: without the variable, the processors reported,
// at least 1, at most 4; with it, the variable's value (a positive integer, else an error).
unsigned runtime_worker_count(const std::optional<std::string>& variable, unsigned reported_processors);

// The text of "QBM_SERVER ... Refusing to start a test on the production server."
inline constexpr const char* kServerOverrideRefused =
    "QBM_SERVER requires a test-server build. Refusing to start a test on the production server.";

}  // namespace qb::main
