// The median of a benchmark's timed runs, in milliseconds: one slow run (a page fault, the
// machine's other work) does not move it the way it moves a mean. And a high percentile, for
// the runs that a user notices.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace qb::bench {

template <typename Duration>
double median_ms(std::vector<Duration> times) {
  if (times.empty()) return 0.0;
  std::sort(times.begin(), times.end());
  const auto ms = [](Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const std::size_t n = times.size();
  return n % 2 ? ms(times[n / 2]) : (ms(times[n / 2 - 1]) + ms(times[n / 2])) / 2;
}

// The `fraction` percentile (0.95 for the 95th) by nearest rank: the smallest time that at least
// that share of the runs does not exceed.
template <typename Duration>
double percentile_ms(std::vector<Duration> times, double fraction) {
  if (times.empty()) return 0.0;
  std::sort(times.begin(), times.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(times.size())));
  return std::chrono::duration<double, std::milli>(times[std::clamp<std::size_t>(rank, 1, times.size()) - 1]).count();
}

}  // namespace qb::bench
