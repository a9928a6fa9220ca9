/*
 * Renders a stored exception as one log line, rethrowing it because error_from_current_exception()
 * reads the exception being handled.
 */
#include "base/debug_log.h"

#include <string>

#include "base/error.h"

namespace qb {

void log_escaped_failure(std::string_view what, const std::exception_ptr& failure) {
  if (!failure) return;
  std::string line(what);
  line += ": ";
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    line += error_from_current_exception().full();
  }
  write_debug_log(line);
}

}  // namespace qb
