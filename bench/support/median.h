// The median of a benchmark's timed runs, in milliseconds: one slow run (a page fault, the
// machine's other work) does not move it the way it moves a mean.
#pragma once

#include <algorithm>
#include <chrono>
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

}  // namespace qb::bench
