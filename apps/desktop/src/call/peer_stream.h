// The host's stream towards one operator: which monitor it watches, how its video is made (the
// stream profile and the key of the encoder that makes it), the markers that tie the operator's
// input to the frames it was sent, and the "monitors" message that tells the operator all that.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "profile/quality.h"
#include "rtc/delay_trend.h"
#include "rtc/sender_feedback.h"
#include "screen/display_encoder.h"
#include "screen/monitors.h"

namespace qb::call {

using screen::Monitor;
using Instant = std::chrono::steady_clock::time_point;

// How one operator's video is made this round.
struct StreamProfile {
  std::uint64_t fps = 0;
  std::uint64_t bitrate = 0;  // bits per second
  std::uint8_t preset = 0;    // encode size limit, see screen::EncoderSettings
  bool refine = false;
  bool constant_rate = false;
  bool operator==(const StreamProfile&) const = default;

  screen::EncoderSettings settings() const { return {preset, refine, constant_rate}; }
};

// The key of one encoder: operators with equal keys share it and get the same frames.
struct StreamKey {
  std::string monitor;
  std::uint64_t fps = 0;
  std::uint64_t bitrate = 0;
  screen::EncoderSettings settings;
  auto operator<=>(const StreamKey&) const = default;
};

StreamKey stream_key(const std::string& monitor, const StreamProfile& profile);

// The operator's video track with the VP8 packetizer that feeds it.
class VideoTrack {
 public:
  virtual ~VideoTrack() = default;
  // Moves the RTP timestamp on by `ticks` of the 90 kHz clock.
  virtual void advance(std::uint32_t ticks) = 0;
  // One encoded frame as RTP packets under the current timestamp (which it does not move).
  virtual std::vector<std::vector<std::uint8_t>> packetize(std::span<const std::uint8_t> frame) = 0;
  virtual void write(std::span<const std::uint8_t> packet) = 0;
};

struct PeerStream {
  // The operator's ping digest: round-trip baseline, `delay_level`, and its hold, which is the
  // stream's `slow_until` (slow frame writes set it too).
  rtc::DelayTrend trend;
  std::string selected;  // the watched monitor's id; empty when the host has none
  // RTP timestamps of the first packet written since the stream's configuration last changed,
  // and of the last packet written.
  std::optional<std::uint32_t> since;
  std::optional<std::uint32_t> last_timestamp;
  std::optional<Instant> last_capture;
  std::optional<StreamProfile> profile;
  std::shared_ptr<VideoTrack> track;
  std::shared_ptr<rtc::SenderFeedback> rtcp;
  bool hidden = false;
  bool monitors_dirty = false;
  bool unstamped_input = false;
  bool keyframe_needed = false;
  profile::Quality quality = profile::Quality::eco;
  std::uint8_t slow_writes = 0;

  std::optional<Instant>& slow_until() { return trend.hold_until; }
  const std::optional<Instant>& slow_until() const { return trend.hold_until; }
  // Struggling: the viewer reports loss, or its writes or pings are slow.
  bool struggling(Instant now) const;
};

// The operator chose another monitor: its picture restarts there.
void select_peer_monitor(PeerStream& stream, const std::string& id);

// Keeps the stream's selection valid when the host's monitor list changes from `old_list` to
// `new_list`: the same monitor unchanged only resends the list; otherwise the stream moves (to
// the same id, else the first monitor, else none) and its picture restarts.
void reselect_monitor(PeerStream& stream, const std::vector<Monitor>& old_list, const std::vector<Monitor>& new_list);

// What the "monitors" message says beyond the stream itself.
struct MonitorsContext {
  const std::vector<Monitor>* monitors = nullptr;
  bool paused = false;
  bool one_step = false;
  bool console = false;
  int support_minimized = 2;  // 0 shown, 1 minimized, 2 unknown
  // The encode size of the operator's current encoder, when one exists for its key.
  std::optional<screen::EncodeSize> video_size;
};

// The "monitors" control message for one operator, compact with its keys in byte order.
std::string monitors_message(const PeerStream& stream, const MonitorsContext& context);

}  // namespace qb::call
