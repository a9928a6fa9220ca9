/*
 * Stateless checks and lookups on control messages: they sort message types into open and
 * holder-only, compare epochs, place a stamped frame inside a participant's stream, and turn
 * quality keywords into presets and back.
 */
#include "call/control_vocabulary.h"

#include <nlohmann/json.hpp>

#include "base/json_message.h"
#include "call/transport.h"

namespace qb::call {

bool needs_control(std::string_view type) {
  // The support role's own messages are open too; "support-window" is input of the holder.
  static constexpr std::string_view kOpen[] = {
      "ping",           "viewer-visibility", "quality",       "pointer",      "select-monitor",
      "request-control", "clipboard-setting", "support-ready", "support-state", "support-pass"};
  for (std::string_view open : kOpen) {
    if (type == open) return false;
  }
  return true;
}

bool epoch_is(const nlohmann::json& message, std::uint64_t epoch) {
  const auto value = message_count(message, "epoch");
  return value && *value == epoch;
}

bool frame_accepted(const PeerStream& stream, const nlohmann::json& message, bool frame_required) {
  const auto frame = message_count(message, "frame");
  // The range test has to precede the narrowing cast below; otherwise 2^32 would be cut to frame 0
  // and judged as a real stamp.
  if (!frame || *frame > 0xFFFFFFFFu) return stream.unstamped_input && !frame_required;
  if (!stream.since || !stream.last_timestamp) return false;
  const auto f = static_cast<std::uint32_t>(*frame);
  // Frame numbers wrap: compare distances as signed 32-bit values.
  const auto after_first = static_cast<std::int32_t>(f - *stream.since);
  // With since = 0xFFFFFFF0 and last_timestamp = 0x10, frame 5 gives 21 and 11 and is accepted
  // across the wrap, while frame 0x20 gives before_last = -16 and is refused.
  const auto before_last = static_cast<std::int32_t>(*stream.last_timestamp - f);
  return after_first >= 0 && before_last >= 0;
}

std::optional<profile::Quality> parse_quality_keyword(const nlohmann::json* mode) {
  if (mode == nullptr || !mode->is_string()) return std::nullopt;
  return profile::find_quality(mode->get_ref<const std::string&>());
}

std::string_view quality_to_json(profile::Quality quality) {
  switch (quality) {
    case profile::Quality::automatic:
      return "auto";
    case profile::Quality::sharp:
      return "sharp";
    case profile::Quality::original:
      return "original";
    default:
      return "eco";
  }
}

}  // namespace qb::call
