/*
 * Picks the pixel source for one capture and passes the result to encode_frame. The pause picture,
 * the fixture pattern and resampled console frames are written to encoder.frame, while a screen
 * read lands in encoder.capture. capture_state tells encode_frame which to read: 2 means there is
 * no capture target and the work frame counts. The pixels must therefore be in place before
 * encode_frame runs.
 */
#include "screen/capture.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/error.h"
#include "screen/capture_target.h"

namespace qb::screen {
namespace {

using namespace std::chrono_literals;

std::size_t frame_pixels(const DisplayEncoder& encoder) {
  return static_cast<std::size_t>(encoder.width) * static_cast<std::size_t>(encoder.height);
}

// Dropping the target and setting capture_state to 2 makes encode_frame read encoder.frame. The
// next screen read then builds a new target.
void fill_pause_picture(DisplayEncoder& encoder) {
  encoder.capture.reset();
  encoder.capture_state = 2;
  encoder.frame.assign(frame_pixels(encoder), kPauseColour);
}

void fill_fixture_pattern(DisplayEncoder& encoder) {
  encoder.frame.resize(frame_pixels(encoder));
  if (!encoder.monitor.primary) {
    std::ranges::fill(encoder.frame, kFixtureOtherColour);
    return;
  }
  const std::size_t width = encoder.width;
  const std::size_t left = width / 2;
  for (std::size_t row = 0; row < encoder.height; ++row) {
    const auto start = encoder.frame.begin() + static_cast<std::ptrdiff_t>(row * width);
    std::fill(start, start + static_cast<std::ptrdiff_t>(left), kFixtureLeftColour);
    std::fill(start + static_cast<std::ptrdiff_t>(left), start + static_cast<std::ptrdiff_t>(width),
              kFixtureRightColour);
  }
}

}  // namespace

bool idle_probe_allowed(const DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, Instant now) {
  // After an encode from another display's planes, this encoder's own target was not read, so its
  // other half may be stale and would look like a change.
  if (force_keyframe || keyframe_soon || encoder.keyframe_pending || encoder.used_source) return false;
  if (!encoder.last_change || now - *encoder.last_change < 2s) return false;
  if (encoder.hold_until && now < *encoder.hold_until) return false;
  // Before the first encode, previous holds only zeros. On the first capture after a pause,
  // encoder.paused is still set and previous still holds the pause picture.
  return !encoder.refine_due && encoder.last_encode && !encoder.paused;
}

void check_capture_size(std::uint64_t width, std::uint64_t height) {
  // The sides are tested first, then the area: 3840x2160 and 2160x3840 pass, but 3840x3840 fails
  // on area.
  ensure(width >= 2 && width <= 3840 && height >= 2 && height <= 3840 && width * height <= 3840 * 2160,
         "(2..=3840).contains(&width) && (2..=3840).contains(&height) && width * height\n<= 3840 * 2160");
}

Packets capture_monitor(DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, std::uint64_t bitrate,
                        Instant now, bool paused) {
  if (paused) {
    // The pause picture, once encoded, needs no pixel work on later paused captures.
    if (!(encoder.paused && encoder.last_encode)) fill_pause_picture(encoder);
    return encode_frame(encoder, force_keyframe, keyframe_soon, bitrate, now, true, nullptr);
  }
  if (encoder.fixture) {
    fill_fixture_pattern(encoder);
    return encode_frame(encoder, force_keyframe, keyframe_soon, bitrate, now, false, nullptr);
  }
  // The probe decision must come before encode_frame, which updates the fields it reads.
  capture_screen(encoder, idle_probe_allowed(encoder, force_keyframe, keyframe_soon, now));
  return encode_frame(encoder, force_keyframe, keyframe_soon, bitrate, now, false, nullptr);
}

Packets resample_console_frame(DisplayEncoder& encoder, std::span<const std::uint32_t> pixels, bool force_keyframe,
                               bool keyframe_soon, std::uint64_t bitrate, Instant now) {
  const Monitor& source = encoder.monitor;
  // Negative sides are refused before the casts: two sides of -1 would wrap to a product of 1 and
  // match a single pixel.
  if (source.width < 0 || source.height < 0 ||
      pixels.size() != static_cast<std::uint64_t>(source.width) * static_cast<std::uint64_t>(source.height)) {
    throw Error(std::string(kConsoleSizeChanged));
  }
  const std::uint64_t source_width = static_cast<std::uint64_t>(source.width);
  const std::uint64_t source_height = static_cast<std::uint64_t>(source.height);
  encoder.frame.resize(frame_pixels(encoder));
  if (source_width == encoder.width && source_height == encoder.height) {
    std::ranges::copy(pixels, encoder.frame.begin());
  } else {
    std::vector<std::size_t> columns(encoder.width);
    // Rounds down, so the index stays below source_width. From 1920 to 1280, columns 0, 1, 2, 3
    // read 0, 1, 3, 4 and the last, 1279, reads 1918.
    for (std::uint64_t x = 0; x < encoder.width; ++x) columns[x] = x * source_width / encoder.width;
    std::uint32_t* out = encoder.frame.data();
    for (std::uint64_t y = 0; y < encoder.height; ++y) {
      // The division comes before the multiplication by source_width, so the pointer lands on the
      // start of a row. From 1080 to 720 rows, row 719 reads row 1078.
      const std::uint32_t* row = pixels.data() + (y * source_height / encoder.height) * source_width;
      for (const std::size_t column : columns) *out++ = row[column];
    }
  }
  return encode_frame(encoder, force_keyframe, keyframe_soon, bitrate, now, false, nullptr);
}

}  // namespace qb::screen
