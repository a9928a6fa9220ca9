/*
 * Checks which pixels a capture leaves in an encoder's frame, which failures leave it untouched,
 * and when an idle probe is allowed. The tests build a DisplayEncoder for a given monitor, pass it
 * through capture_monitor or resample_console_frame, and then read its public fields. Fixture
 * encoders paint known colours, so their results can be compared pixel by pixel without a screen.
 * An encoder carries its state from one call to the next, so the order of captures matters, above
 * all in the pause test.
 */
#include "screen/capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../profile/error_text.h"
#include "base/error.h"
#include "screen/capture_target.h"
#include "screen/display_encoder.h"

namespace qb::screen {
namespace {

using namespace std::chrono_literals;
using test::error_text;

// Used both to create the encoders and to capture, so the bitrate does not change within a test.
constexpr std::uint64_t kBitrate = 2'000'000;

// The preset affects the encode size: a 1920x1080 monitor becomes 1280x720 with preset 0 and keeps
// its size with preset 1. With fixture set, capture_monitor paints a pattern and reads no screen.
std::unique_ptr<DisplayEncoder> encoder_for(const Monitor& monitor, std::uint8_t preset, bool fixture) {
  return new_display_encoder(monitor, EncoderSettings{preset, false, false}, 30, kBitrate, fixture);
}

TEST(CaptureTest, PausePictureIsFilledOnceAndReleasesTheTarget) {
  auto encoder = encoder_for(fixture_monitors()[0], 0, true);
  // As if a capture target had been made: the pause picture must give it up.
  encoder->capture_state = 1;
  const Instant start = Instant::clock::now();
  EXPECT_FALSE(capture_monitor(*encoder, false, false, kBitrate, start, true).empty());
  EXPECT_EQ(encoder->capture_state, 2);
  EXPECT_EQ(encoder->frame, std::vector<std::uint32_t>(320 * 180, kPauseColour));
  // The picture just handled is also the one that the next capture is compared with.
  EXPECT_EQ(encoder->previous, encoder->frame);
  EXPECT_TRUE(encoder->paused);

  // Once encoded, later paused captures leave the pixels alone.
  encoder->frame[7] = 0x00123456;
  capture_monitor(*encoder, false, false, kBitrate, start + 100ms, true);
  // The value put into pixel 7 serves as a marker: painting the pause picture again would have
  // replaced it.
  EXPECT_EQ(encoder->frame[7], 0x00123456u);

  // A capture that is not paused ends the pause; the next pause paints the picture again.
  capture_monitor(*encoder, false, false, kBitrate, start + 200ms, false);
  // Pixel 7 is in row 0, left of the middle column 320 / 2 = 160, so it takes the left colour and
  // the marker is gone.
  EXPECT_EQ(encoder->frame[7], kFixtureLeftColour);
  capture_monitor(*encoder, false, false, kBitrate, start + 300ms, true);
  EXPECT_EQ(encoder->frame, std::vector<std::uint32_t>(320 * 180, kPauseColour));
}

TEST(CaptureTest, FixturePatternSplitsThePrimaryMonitorAndFillsTheOther) {
  const std::vector<Monitor> monitors = fixture_monitors();
  struct Case {
    Monitor monitor;
    std::uint32_t left, right;  // the colours of columns below and from width / 2
  } cases[] = {{monitors[0], kFixtureLeftColour, kFixtureRightColour},
               {monitors[1], kFixtureOtherColour, kFixtureOtherColour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.monitor.id);
    auto encoder = encoder_for(c.monitor, 0, true);
    const Instant start = Instant::clock::now();
    EXPECT_FALSE(capture_monitor(*encoder, false, false, kBitrate, start, false).empty());
    const std::uint64_t width = encoder->width, height = encoder->height;
    ASSERT_EQ(width, static_cast<std::uint64_t>(c.monitor.width));
    ASSERT_EQ(encoder->frame.size(), width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
      for (std::uint64_t x = 0; x < width; ++x) {
        // With a width of 320, columns 0 to 159 take the left colour and 160 to 319 the right one.
        // The other monitor has the same colour on both sides, so a split there would fail.
        const std::uint32_t want = x < width / 2 ? c.left : c.right;
        // An assertion that stops at the first wrong pixel, where EXPECT_EQ could report
        // thousands.
        ASSERT_EQ(encoder->frame[y * width + x], want) << x << "," << y;
      }
    }
    EXPECT_EQ(encoder->previous, encoder->frame);
    EXPECT_EQ(encoder->capture_state, 2);  // the pattern never makes a capture target

    // The pattern is painted on every call, whatever the frame held.
    encoder->frame.assign(3, 0);
    // The frame was cut to three pixels just before, so this call has to restore its size as well
    // as its colours.
    capture_monitor(*encoder, false, false, kBitrate, start + 100ms, false);
    EXPECT_EQ(encoder->frame.size(), width * height);
    // The last pixel of the first row, which is in the right half.
    EXPECT_EQ(encoder->frame[width - 1], c.right);
  }
}

// Each source pixel carries its own row and column, so the output tells where it came from.
std::vector<std::uint32_t> numbered_frame(std::uint32_t width, std::uint32_t height) {
  // Widened before the multiplication, so that the product is not computed in 32 bits.
  std::vector<std::uint32_t> pixels(std::size_t{width} * height);
  // The column takes the low 12 bits and the row the bits above, so the values stay distinct for
  // widths up to 4096. Row 4, column 3 becomes 4 * 4096 + 3 = 16387.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) pixels[std::size_t{y} * width + x] = (y << 12) | x;
  return pixels;
}

TEST(CaptureTest, ConsoleFrameIsResampledByNearestNeighbour) {
  struct Case {
    std::uint8_t preset;
    std::uint64_t width, height;  // the encode size of a 1920x1080 console frame
  } cases[] = {{0, 1280, 720}, {1, 1920, 1080}};
  const Monitor console{"CONSOLE", 1920, 1080, 0, 0, true};
  const std::vector<std::uint32_t> source = numbered_frame(1920, 1080);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto encoder = encoder_for(console, c.preset, false);
    ASSERT_EQ(encoder->width, c.width);
    ASSERT_EQ(encoder->height, c.height);
    EXPECT_FALSE(resample_console_frame(*encoder, source, false, false, kBitrate, Instant::clock::now()).empty());
    ASSERT_EQ(encoder->frame.size(), c.width * c.height);
    for (std::uint64_t y = 0; y < c.height; ++y) {
      for (std::uint64_t x = 0; x < c.width; ++x) {
        // Multiplying before dividing keeps the fraction until the final rounding down. At
        // 1280x720 the last output pixel (1279, 719) reads source column 1918 and row 1078, from
        // 1918.5 and 1078.5. At 1920x1080 each pixel reads its own position.
        const std::uint64_t sy = y * 1080 / c.height, sx = x * 1920 / c.width;
        ASSERT_EQ(encoder->frame[y * c.width + x], (sy << 12) | sx) << x << "," << y;
      }
    }
    EXPECT_EQ(encoder->previous, encoder->frame);
    EXPECT_EQ(encoder->capture_state, 2);
  }
  // At 1280x720 the source column is floor(x * 1.5): output 1, 2 and 3 read 1, 3 and 4.
  auto encoder = encoder_for(console, 0, false);
  // The expected values below are written out by hand, so they also hold the formula of the loop
  // above to account.
  resample_console_frame(*encoder, source, false, false, kBitrate, Instant::clock::now());
  EXPECT_EQ(encoder->frame[1], 1u);
  EXPECT_EQ(encoder->frame[2], 3u);
  EXPECT_EQ(encoder->frame[3], 4u);
  // Index 3 * 1280 is the start of output row 3, which reads source row floor(3 * 1.5) = 4 at
  // column 0.
  EXPECT_EQ(encoder->frame[3 * 1280], 4u << 12);
}

TEST(CaptureTest, ConsoleFrameOfAnotherSizeFailsAndChangesNothing) {
  auto encoder = encoder_for(Monitor{"CONSOLE", 1920, 1080, 0, 0, true}, 0, false);
  // One row too few, one column too many and no pixels at all; the encoder expects 1920 * 1080 =
  // 2073600.
  const std::vector<std::uint32_t> sizes[] = {numbered_frame(1920, 1079), numbered_frame(1921, 1080), {}};
  for (const auto& pixels : sizes) {
    EXPECT_EQ(error_text([&] { resample_console_frame(*encoder, pixels, false, false, kBitrate, Instant::clock::now()); }),
              kConsoleSizeChanged);
    // The encoder has never held a picture, so an empty frame and an unset last_encode show that
    // the size is checked before anything is written. One encoder serves all three sizes, as a
    // failure leaves nothing behind.
    EXPECT_TRUE(encoder->frame.empty());
    EXPECT_FALSE(encoder->last_encode);
  }
}

TEST(CaptureTest, CaptureTargetSizeLimits) {
  // Compared as a whole, so the line break inside the text has to match too.
  const std::string limits =
      "Condition failed: `(2..=3840).contains(&width) && (2..=3840).contains(&height) && width * height\n"
      "<= 3840 * 2160`";
  struct Case {
    std::uint64_t width, height;
    // The cases break one rule at a time. 3840x2162 has both sides in range, but its 8302080
    // pixels exceed 3840 * 2160 = 8294400, while 3840x2160 meets that limit exactly.
    bool within;  // within the limits the native tree reaches the screen read, which it does not have
  } cases[] = {{1, 100, false},    {100, 0, false},    {3842, 100, false}, {100, 3842, false}, {3840, 2162, false},
               {2162, 3840, false}, {3840, 2160, true}, {2160, 3840, true}, {2, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto encoder = encoder_for(Monitor{"DISPLAY1", 640, 480, 0, 0, true}, 0, false);
    // Set directly on the encoder, because the sizes under test are not those chosen for the
    // 640x480 monitor.
    encoder->width = c.width;
    encoder->height = c.height;
    const std::string text =
        error_text([&] { capture_monitor(*encoder, false, false, kBitrate, Instant::clock::now(), false); });
    if (c.within) {
      // Only the start is compared here, since the message may go on with details of the failure.
      EXPECT_TRUE(text.starts_with(kCaptureFailed)) << text;
    } else {
      EXPECT_EQ(text, limits);
    }
    // Both kinds of failure leave the same state, and neither counts as an encode.
    EXPECT_EQ(encoder->capture_state, 2);
    EXPECT_FALSE(encoder->last_encode);
  }
}

TEST(CaptureTest, IdleProbeOnlyWhenStillWithNothingWanted) {
  const Instant now = Instant::clock::now();
  DisplayEncoder still;
  // Exactly 2 s is the shortest stillness that allows a probe; the case of 1999 ms covers the
  // other side of that limit.
  still.last_change = now - 2s;
  still.last_encode = now - 100ms;
  struct Case {
    const char* what;
    // Changes one thing in a state that would allow the probe, so a refusal can come only from
    // that change. The hold cases pin its edge: a hold ending exactly at now allows the probe, one
    // ending 1 ms later does not.
    void (*change)(DisplayEncoder&, Instant now);
    bool force_keyframe = false, keyframe_soon = false;
    bool allowed;
  } cases[] = {
      {"still for exactly 2 s", [](DisplayEncoder&, Instant) {}, false, false, true},
      {"hold that has just ended", [](DisplayEncoder& e, Instant n) { e.hold_until = n; }, false, false, true},
      {"hold that has passed", [](DisplayEncoder& e, Instant n) { e.hold_until = n - 1s; }, false, false, true},
      {"keyframe forced", [](DisplayEncoder&, Instant) {}, true, false, false},
      {"keyframe soon", [](DisplayEncoder&, Instant) {}, false, true, false},
      {"keyframe pending", [](DisplayEncoder& e, Instant) { e.keyframe_pending = true; }, false, false, false},
      {"frame from a source", [](DisplayEncoder& e, Instant) { e.used_source = true; }, false, false, false},
      {"no change yet", [](DisplayEncoder& e, Instant) { e.last_change.reset(); }, false, false, false},
      {"changed 1999 ms ago", [](DisplayEncoder& e, Instant n) { e.last_change = n - 1999ms; }, false, false, false},
      {"change in the future", [](DisplayEncoder& e, Instant n) { e.last_change = n + 1s; }, false, false, false},
      {"input hold", [](DisplayEncoder& e, Instant n) { e.hold_until = n + 1ms; }, false, false, false},
      {"refine due", [](DisplayEncoder& e, Instant n) { e.refine_due = n - 1s; }, false, false, false},
      {"never encoded", [](DisplayEncoder& e, Instant) { e.last_encode.reset(); }, false, false, false},
      {"paused", [](DisplayEncoder& e, Instant) { e.paused = true; }, false, false, false},
  };
  for (const Case& c : cases) {
    // A new encoder for each case, so that one case's change does not reach the next.
    DisplayEncoder encoder;
    encoder.last_change = still.last_change;
    encoder.last_encode = still.last_encode;
    c.change(encoder, now);
    // The same fixed now is used for the setup and the question, so the cases on a limit do not
    // depend on how fast the test runs.
    EXPECT_EQ(idle_probe_allowed(encoder, c.force_keyframe, c.keyframe_soon, now), c.allowed) << c.what;
  }
}

}  // namespace
}  // namespace qb::screen
