// The host's digest of what an operator reports about itself in its pings: a slowly rising
// baseline of the round-trip time, a 4-second hold armed by a sudden rise above it, and a level
// (0 to 6) that climbs while the operator's decoder reports being busy.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace qb::rtc {

// The delay fields of one participant's sending state; they start absent, absent and 0.
struct DelayTrend {
  std::optional<std::uint64_t> delay_baseline;  // milliseconds
  std::optional<std::chrono::steady_clock::time_point> hold_until;
  std::uint8_t delay_level = 0;  // 0 to 6
};

// Round-trip times at or above this are ignored (they move neither baseline nor hold).
inline constexpr std::uint64_t kMaxTrendRttMs = 10000;
// A round-trip time more than this above the baseline arms the hold.
inline constexpr std::uint64_t kDelayJumpMs = 65;
// How far the baseline may rise per sample.
inline constexpr std::uint64_t kBaselineRiseMs = 2;
inline constexpr std::chrono::seconds kCongestionHold{4};
inline constexpr std::uint8_t kMaxDelayLevel = 6;

// Applies one ping's report at `now`: `rtt_valid` tells whether the ping carried a usable
// non-negative integer round-trip time `rtt_ms`.
void update_delay_trend(DelayTrend& trend, bool decode_busy, bool rtt_valid, std::uint64_t rtt_ms,
                        std::chrono::steady_clock::time_point now);

// Applies a `ping` message from the participant: only when its "decodeBusy" is a JSON boolean
// (otherwise nothing changes and false is returned), with "rttMs" counting when it is a
// non-negative JSON integer.
bool apply_ping_to_delay_trend(DelayTrend& trend, const nlohmann::json& ping,
                               std::chrono::steady_clock::time_point now);

}  // namespace qb::rtc
