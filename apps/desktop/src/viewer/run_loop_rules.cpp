/*
 * Answers the viewer loop's visibility and timing questions from plain arguments, so the caller
 * keeps the last picture time, last request time and SSRC. The one shared state is the pair of
 * atomic maxima that each decode round raises.
 */
#include "viewer/run_loop_rules.h"

namespace qb::viewer {

bool show_decision(const ShowInputs& in) {
  if (!in.have_picture || in.switch_pending) return false;
  // Until the host's state arrives, paused and since are ignored and a decoded picture shows at
  // once.
  if (!in.host_state) return true;
  // An empty since keeps the picture hidden. Across a wrap, frame 5 against since 0xFFFFFFFB
  // differs by 10, so it counts as reached.
  return !in.paused && in.since && timestamp_reached(in.last_frame_timestamp, *in.since);
}

bool picture_stalled(Instant last_picture_at, Instant now) {
  return now - last_picture_at > kPictureStallLimit;
}

bool keyframe_request_allowed(std::uint32_t last_ssrc, std::optional<Instant> last_request_at, Instant now) {
  return last_ssrc != 0 && (!last_request_at || now - *last_request_at >= kKeyframeRequestInterval);
}

bool keyframe_request_due(bool synced, std::uint32_t last_ssrc, std::optional<Instant> last_request_at, Instant now) {
  return !synced && keyframe_request_allowed(last_ssrc, last_request_at, now);
}

std::uint64_t decode_microseconds_per_picture(std::chrono::nanoseconds elapsed, std::uint64_t pictures) {
  if (pictures == 0) return 0;
  // Clamped before the cast, since a negative count would become a huge unsigned number.
  const auto nanoseconds = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  return nanoseconds / 1000 / pictures;
}

void raise_maximum(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
  std::uint64_t current = maximum.load();
  // A failed exchange reloads current, so value is compared again with whatever another thread
  // stored, including a reset to 0.
  while (value > current && !maximum.compare_exchange_weak(current, value)) {
  }
}

void record_decode_round(std::atomic<std::uint64_t>& max_decode_us, std::atomic<std::uint64_t>& max_pending_frames,
                         std::chrono::nanoseconds elapsed, std::uint64_t pictures, std::uint64_t pending) {
  if (pictures == 0) return;
  raise_maximum(max_decode_us, decode_microseconds_per_picture(elapsed, pictures));
  raise_maximum(max_pending_frames, pending);
}

}  // namespace qb::viewer
