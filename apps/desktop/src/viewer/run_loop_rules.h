// The viewer loop's decisions that need no window: whether the picture may be shown, when the
// decoder counts as stalled, when a key frame may be requested, and the busy measure the session
// pings the host with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace qb::viewer {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kPictureStallLimit{3};
inline constexpr std::chrono::milliseconds kKeyframeRequestInterval{300};

// Whether RTP timestamp `timestamp` is at or after `since`, by their signed 32-bit difference,
// so that timestamps which wrapped past 2^32 still compare.
constexpr bool timestamp_reached(std::uint32_t timestamp, std::uint32_t since) {
  return static_cast<std::int32_t>(timestamp - since) >= 0;
}

struct ShowInputs {
  bool have_picture = false;
  bool host_state = false;  // the viewer cell has the host's state
  bool paused = false;
  bool switch_pending = false;
  std::optional<std::uint32_t> since;  // from the host's state: the picture holds from this frame on
  std::uint32_t last_frame_timestamp = 0;
};

// The picture is shown when one was decoded, the host is not paused, no monitor switch waits and,
// once the host has sent its state, the picture is from its announced frame on.
bool show_decision(const ShowInputs& inputs);

// More than 3 s without a decoded picture (3 s exactly is not more).
bool picture_stalled(Instant last_picture_at, Instant now);

// A key-frame request may go out: the stream's SSRC is known and no request was made in the last
// 300 ms. The operator's refresh command asks this alone; the loop also needs an unsynced decoder.
bool keyframe_request_allowed(std::uint32_t last_ssrc, std::optional<Instant> last_request_at, Instant now);
bool keyframe_request_due(bool synced, std::uint32_t last_ssrc, std::optional<Instant> last_request_at, Instant now);

// The busy measure of one decoding round: whole microseconds per picture.
std::uint64_t decode_microseconds_per_picture(std::chrono::nanoseconds elapsed, std::uint64_t pictures);

// Raises `maximum` to `value` when it is larger; safe against the tick's exchange to 0.
void raise_maximum(std::atomic<std::uint64_t>& maximum, std::uint64_t value);

// After a round that converted `pictures` (> 0, else nothing changes) of the `pending` frames it
// found queued: raise the two maxima the session tick reads.
void record_decode_round(std::atomic<std::uint64_t>& max_decode_us, std::atomic<std::uint64_t>& max_pending_frames,
                         std::chrono::nanoseconds elapsed, std::uint64_t pictures, std::uint64_t pending);

}  // namespace qb::viewer
