/*
 * Renders a LocalTime as zero-padded text, so strings with four-digit years sort by time.
 */
#include "call/local_time.h"

#include <cstdio>

namespace qb::call {

std::string format_local_time(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

}  // namespace qb::call
