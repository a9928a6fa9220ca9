/*
 * Folds each ping into a participant's DelayTrend: one function checks the message, the other
 * moves the state. The round-trip and decoder parts are independent, so a ping without a usable
 * time still moves the level.
 */
#include "rtc/delay_trend.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_message.h"

namespace qb::rtc {

void update_delay_trend(DelayTrend& trend, bool decode_busy, bool rtt_valid, std::uint64_t rtt_ms,
                        std::chrono::steady_clock::time_point now) {
  if (rtt_valid && rtt_ms < kMaxTrendRttMs) {
    // The first sample is its own baseline and so cannot arm the hold.
    const std::uint64_t baseline = trend.delay_baseline.value_or(rtt_ms);
    // Tested against the old baseline, before it moves: with 40, a sample of 106 arms the hold
    // (105 does not) and the baseline becomes 42.
    if (rtt_ms > baseline + kDelayJumpMs) trend.hold_until = now + kCongestionHold;
    // Falls follow at once; rises only slowly, so a burst of delay stands out against it.
    trend.delay_baseline = std::min(rtt_ms, baseline + kBaselineRiseMs);
  }
  if (decode_busy) {
    // Up 2 but down 1 per ping: a busy ping takes 5 to 6, and six idle ones then reach 0.
    trend.delay_level = static_cast<std::uint8_t>(std::min<int>(trend.delay_level + 2, kMaxDelayLevel));
  } else if (trend.delay_level > 0) {
    --trend.delay_level;
  }
}

bool apply_ping_to_delay_trend(DelayTrend& trend, const nlohmann::json& ping,
                               std::chrono::steady_clock::time_point now) {
  if (!ping.is_object()) return false;
  const auto busy = ping.find("decodeBusy");
  if (busy == ping.end() || !busy->is_boolean()) return false;
  const std::optional<std::uint64_t> rtt = message_count(ping, "rttMs");
  update_delay_trend(trend, busy->get<bool>(), rtt.has_value(), rtt.value_or(0), now);
  return true;
}

}  // namespace qb::rtc
