/*
 * Reads the POSIX real-time clock for the expiry checks on logins, cutting nanoseconds down to
 * whole milliseconds.
 */
#include <time.h>

#include "operator/login.h"

namespace qb::op {

std::optional<std::uint64_t> login_clock_now_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace qb::op
