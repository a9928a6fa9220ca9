/*
 * Joins the two 32-bit halves of the Windows file time and leaves the epoch change to
 * unix_ms_from_file_time.
 */
#include <windows.h>

#include "operator/login.h"

namespace qb::op {

std::optional<std::uint64_t> login_clock_now_ms() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return unix_ms_from_file_time(static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

}  // namespace qb::op
