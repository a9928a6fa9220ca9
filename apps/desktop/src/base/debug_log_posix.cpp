/*
 * Appends the newline first, so text and line end go to standard error in one call.
 */
#ifndef _WIN32
#include <string>

#include "base/debug_log.h"
#include "base/std_streams.h"

namespace qb {

void write_debug_log(std::string_view line) {
  std::string text(line);
  text += '\n';
  write_standard_error(text);
}

}  // namespace qb
#endif
