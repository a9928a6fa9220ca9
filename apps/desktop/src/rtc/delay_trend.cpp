#include "rtc/delay_trend.h"

#include <algorithm>

namespace qb::rtc {

void update_delay_trend(DelayTrend& trend, bool decode_busy, bool rtt_valid, std::uint64_t rtt_ms,
                        std::chrono::steady_clock::time_point now) {
  if (rtt_valid && rtt_ms < kMaxTrendRttMs) {
    const std::uint64_t baseline = trend.delay_baseline.value_or(rtt_ms);
    if (rtt_ms > baseline + kDelayJumpMs) trend.hold_until = now + kCongestionHold;
    // Falls follow at once; rises only slowly, so a burst of delay stands out against it.
    trend.delay_baseline = std::min(rtt_ms, baseline + kBaselineRiseMs);
  }
  if (decode_busy) {
    trend.delay_level = static_cast<std::uint8_t>(std::min<int>(trend.delay_level + 2, kMaxDelayLevel));
  } else if (trend.delay_level > 0) {
    --trend.delay_level;
  }
}

}  // namespace qb::rtc
