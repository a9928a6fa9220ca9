// The debug log: lines for a developer watching the process (a debugger's output window on
// Windows, standard error natively), never seen by users. For failures that have nobody left to
// report to, such as what escapes a task or a blocking job.
#pragma once

#include <exception>
#include <string_view>

namespace qb {

// Writes one line to the debug log.
void write_debug_log(std::string_view line);

// Writes "<what>: <the failure's full rendering>" for `failure` (nothing when it is null).
void log_escaped_failure(std::string_view what, const std::exception_ptr& failure);

}  // namespace qb
