/*
 * Reads the system clock and converts it to the local time zone.
 */
#include <time.h>

#include "call/local_time.h"

namespace qb::call {

LocalTime local_time_now() {
  const time_t now = time(nullptr);
  tm parts{};
  localtime_r(&now, &parts);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace qb::call
