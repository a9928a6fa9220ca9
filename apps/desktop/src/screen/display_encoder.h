// One shown display as a VP8 stream: the libvpx encoder, the last frame and its I420 planes, the
// GDI capture target and the clocks that decide when a frame, a keyframe or a refine keyframe is
// made. Every operation is a plain call on the session's task; the record never leaves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "screen/monitors.h"

namespace qb::screen {

using Instant = std::chrono::steady_clock::time_point;

// The three bytes of a stream profile that shape the encoder.
struct EncoderSettings {
  std::uint8_t preset = 0;  // encode size limit: 0 = 1280x720, 1 = 1920x1080, 2 = 2560x1440, 3 = 3840x2160
  bool refine = false;      // sharpen still pictures with refine keyframes
  bool constant_rate = false;
  auto operator<=>(const EncoderSettings&) const = default;
};

// The GDI capture target (memory DC, DIB section, the object selected before, the pixels). Only
// the Windows tree makes one; its deleter releases the GDI objects.
struct CaptureTarget;
struct CaptureTargetDeleter {
  void operator()(CaptureTarget* target) const;
};
using CaptureTargetPtr = std::unique_ptr<CaptureTarget, CaptureTargetDeleter>;
// The DIB section's pixels (the encode size, top-down rows), which encode_frame converts in
// place; defined beside CaptureTarget.
std::span<const std::uint32_t> capture_pixels(const CaptureTarget& target);

// The libvpx state (codec context, last applied configuration, image, frame counter).
struct Vp8State;
struct Vp8StateDeleter {
  void operator()(Vp8State* state) const;
};
using Vp8StatePtr = std::unique_ptr<Vp8State, Vp8StateDeleter>;

struct DisplayEncoder {
  Vp8StatePtr encoder;
  Monitor monitor;
  std::vector<std::uint32_t> frame;     // work frame: pause picture, fixture pattern or console frame
  std::vector<std::uint32_t> previous;  // the last converted frame
  std::vector<std::uint8_t> y_plane, u_plane, v_plane;
  std::optional<Instant> last_change;
  std::optional<Instant> activity_start;
  std::optional<Instant> hold_until;
  std::optional<Instant> last_encode;
  std::optional<Instant> last_keyframe;
  std::optional<Instant> next_capture;
  std::optional<Instant> refine_due;
  std::optional<Instant> last_refine;
  std::uint64_t fps = 0;
  std::uint64_t bitrate = 0;
  EncoderSettings settings;
  CaptureTargetPtr capture;
  std::uint8_t capture_state = 2;  // 2 no target; 0/1 the half the next idle probe reads
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t last_frame_bytes = 0;
  std::uint64_t configured_bitrate = 0;
  std::uint64_t changed_since_refine = 0;
  bool fixture = false;
  bool last_was_update = false;
  bool paused = false;
  bool keyframe_pending = false;
  bool refine_active = false;
  bool used_source = false;
};

using Packets = std::vector<std::vector<std::uint8_t>>;

// The encode size of a monitor under a preset: the limit (swapped for portrait monitors) scaled
// down, never up, each side rounded and made even, at least 2.
struct EncodeSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const EncodeSize&) const = default;
};
EncodeSize encode_size(const Monitor& monitor, std::uint8_t preset);

// Throws Error "Windows 화면을 찾을 수 없습니다." for a monitor under 2x2, or an error naming the
// failing libvpx call.
std::unique_ptr<DisplayEncoder> new_display_encoder(const Monitor& monitor, EncoderSettings settings,
                                                    std::uint64_t fps, std::uint64_t bitrate, bool fixture);

// The pixels come from `source->previous` when a source is given, else from `frame` when there
// is no capture target, else from the capture target's DIB. Throws on a libvpx failure.
Packets encode_frame(DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, std::uint64_t bitrate,
                     Instant now, bool paused, const DisplayEncoder* source);

// The operator who holds control sent input: keep the stream lively for 450 ms.
void note_frame_sent(DisplayEncoder& encoder, Instant now);

// Whether frames of this stream are still worth making (not paused, not idle, encoded before).
bool frame_due(const DisplayEncoder& encoder, Instant now);

// Drops every encoder whose monitor is not in `current` (compared in all six fields).
template <typename Key>
void retain_current_displays(std::map<Key, std::unique_ptr<DisplayEncoder>>& encoders,
                             const std::vector<Monitor>& current) {
  std::erase_if(encoders, [&](const auto& entry) {
    for (const Monitor& m : current)
      if (m == entry.second->monitor) return false;
    return true;
  });
}

// Releases everything the encoder owns (libvpx image and context, the capture target, buffers).
void drop_display_encoder(std::unique_ptr<DisplayEncoder> encoder);

}  // namespace qb::screen
