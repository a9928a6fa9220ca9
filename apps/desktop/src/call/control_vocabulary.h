// The rules every receiver of the control channel applies: which host-side messages only the
// operator in control may send (with the current epoch), the frame rule that ties input to the
// pictures the host actually sent, and the quality keywords.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "profile/quality.h"

namespace qb::call {

struct PeerStream;

// Host: true for a type that is taken only from the control holder with the current epoch (the
// input events, "up", "support-window", "clipboard-ready", "clipboard", and anything unknown);
// false for "ping", "viewer-visibility", "quality", "pointer", "select-monitor",
// "request-control", "clipboard-setting" and the support role's "support-ready", "support-state"
// and "support-pass".
bool needs_control(std::string_view type);

// True when the message's "epoch" is a non-negative integer equal to `epoch`.
bool epoch_is(const nlohmann::json& message, std::uint64_t epoch);

// The frame rule: a "frame" below 2^32 within [since, last_timestamp] of the participant's
// current stream (wrapping 32-bit arithmetic) is accepted; a message without a usable "frame" is
// accepted only while `unstamped_input` is set and `frame_required` is not (pointer messages and
// input for the console link always need one).
bool frame_accepted(const PeerStream& stream, const nlohmann::json& message, bool frame_required);

// "eco", "auto", "sharp" or "original", byte for byte; anything else (other case, not a text, no
// value) names no preset.
std::optional<profile::Quality> parse_quality_keyword(const nlohmann::json* mode);

// The keyword of a preset; a code outside the four reads as "eco".
std::string_view quality_to_json(profile::Quality quality);

}  // namespace qb::call
