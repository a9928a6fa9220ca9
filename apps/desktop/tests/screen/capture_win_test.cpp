#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "../profile/error_text.h"
#include "solid_window_win.h"
#include "base/error.h"
#include "screen/capture.h"
#include "screen/capture_target_win.h"
#include "screen/display_encoder.h"
#include "screen/monitors.h"
#include "support/test_window_win.h"

namespace qb::screen {
namespace {

using namespace std::chrono_literals;
using test::error_text;

constexpr std::uint64_t kBitrate = 4'000'000;
// Pixel values as the DIB holds them (bytes B, G, R, X).
constexpr std::uint32_t kTeal = 0x00208080;
constexpr std::uint32_t kOrange = 0x00F08010;
constexpr std::uint32_t kViolet = 0x007020C0;

using test::colorref;
using test::pump_messages;
using test::SolidWindow;

// Waits until the screen shows each colour at its point: the display server gets a window's
// pixels some time after its paint. Gives up after 20 s.
void wait_for_screen(const std::vector<std::pair<POINT, std::uint32_t>>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    pump_messages();
    HDC screen = GetDC(nullptr);
    bool shown = true;
    for (const auto& [point, pixel] : expected) shown = shown && GetPixel(screen, point.x, point.y) == colorref(pixel);
    ReleaseDC(nullptr, screen);
    if (shown) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the test windows never reached the screen";
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

Monitor primary_monitor() {
  for (const Monitor& m : list_monitors(false))
    if (m.primary) return m;
  throw Error("no primary monitor");
}

RECT area(const Monitor& m, int left, int top, int right, int bottom) {
  return RECT{m.left + left, m.top + top, m.left + right, m.top + bottom};
}

std::span<const std::uint32_t> dib(const DisplayEncoder& encoder) {
  if (!encoder.capture) return {};
  return capture_pixels(*encoder.capture);
}

// The pixel of a frame of the encoder's size at (x, y).
std::uint32_t at(std::span<const std::uint32_t> frame, const DisplayEncoder& encoder, std::uint64_t x,
                 std::uint64_t y) {
  return frame[y * encoder.width + x] & 0x00FFFFFF;
}

// The left half of the primary monitor teal, the right half orange.
class CaptureWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor_ = primary_monitor();
    const int half = monitor_.width / 2;
    left_ = std::make_unique<SolidWindow>(area(monitor_, 0, 0, half, monitor_.height), kTeal);
    right_ = std::make_unique<SolidWindow>(area(monitor_, half, 0, monitor_.width, monitor_.height), kOrange);
    wait_for_screen({{POINT{monitor_.left + half - 1, monitor_.top}, kTeal},
                     {POINT{monitor_.left + half, monitor_.top + monitor_.height - 1}, kOrange}});
  }

  // Every row of a frame of the encoder's size: columns below `split` teal, from it orange,
  // leaving out `blend` columns on either side of the split that stretching may mix.
  void expect_halves(std::span<const std::uint32_t> frame, const DisplayEncoder& encoder, std::uint64_t split,
                     std::uint64_t blend) {
    ASSERT_EQ(frame.size(), encoder.width * encoder.height);
    for (std::uint64_t y = 0; y < encoder.height; ++y) {
      for (std::uint64_t x = 0; x < encoder.width; ++x) {
        if (x + blend >= split && x < split + blend) continue;
        ASSERT_EQ(at(frame, encoder, x, y), x < split ? kTeal : kOrange) << x << "," << y;
      }
    }
  }

  Monitor monitor_;
  std::unique_ptr<SolidWindow> left_, right_;
};

TEST_F(CaptureWinTest, EqualSizeIsCopiedPixelForPixel) {
  // Preset 3 allows up to 3840x2160, so the encode size is the monitor's own.
  auto encoder = new_display_encoder(monitor_, EncoderSettings{3, false, false}, 30, kBitrate, false);
  ASSERT_EQ(encoder->width, static_cast<std::uint64_t>(monitor_.width));
  ASSERT_EQ(encoder->height, static_cast<std::uint64_t>(monitor_.height));
  EXPECT_FALSE(capture_monitor(*encoder, false, false, kBitrate, Instant::clock::now(), false).empty());
  EXPECT_EQ(encoder->capture_state, 0);
  EXPECT_TRUE(encoder->frame.empty());  // the pixels stay in the DIB section
  expect_halves(dib(*encoder), *encoder, encoder->width / 2, 0);
  expect_halves(encoder->previous, *encoder, encoder->width / 2, 0);
}

TEST_F(CaptureWinTest, SmallerEncodeSizeIsStretched) {
  // Preset 0 limits the picture to 1280x720, so no monitor taller than 720 rows keeps its size.
  auto encoder = new_display_encoder(monitor_, EncoderSettings{0, false, false}, 30, kBitrate, false);
  ASSERT_LT(encoder->height, static_cast<std::uint64_t>(monitor_.height));
  EXPECT_FALSE(capture_monitor(*encoder, false, false, kBitrate, Instant::clock::now(), false).empty());
  ASSERT_EQ(dib(*encoder).size(), encoder->width * encoder->height);
  // The whole monitor is scaled into the DIB, so the colours split at its middle column, not at
  // the column where the monitor's own middle would fall in a plain copy.
  expect_halves(dib(*encoder), *encoder, encoder->width / 2, 2);
  expect_halves(encoder->previous, *encoder, encoder->width / 2, 2);
}

TEST_F(CaptureWinTest, PauseReleasesTheTargetAndTheNextCaptureMakesANewOne) {
  auto encoder = new_display_encoder(monitor_, EncoderSettings{3, false, false}, 30, kBitrate, false);
  const Instant start = Instant::clock::now();
  capture_monitor(*encoder, false, false, kBitrate, start, false);
  ASSERT_TRUE(encoder->capture);
  const HDC dc = encoder->capture->dc;
  const HBITMAP bitmap = encoder->capture->bitmap;
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap);
  EXPECT_EQ(GetStretchBltMode(dc), HALFTONE);

  capture_monitor(*encoder, false, false, kBitrate, start + 100ms, true);
  EXPECT_FALSE(encoder->capture);
  EXPECT_EQ(GetObjectType(dc), 0u);  // the memory DC and the DIB section are gone
  EXPECT_EQ(GetObjectType(bitmap), 0u);
  EXPECT_EQ(encoder->capture_state, 2);
  EXPECT_EQ(encoder->frame, std::vector<std::uint32_t>(encoder->width * encoder->height, kPauseColour));
  EXPECT_EQ(at(encoder->previous, *encoder, 0, 0), kPauseColour);

  capture_monitor(*encoder, false, false, kBitrate, start + 200ms, false);
  EXPECT_TRUE(encoder->capture);
  EXPECT_EQ(encoder->capture_state, 0);
  expect_halves(dib(*encoder), *encoder, encoder->width / 2, 0);
  expect_halves(encoder->previous, *encoder, encoder->width / 2, 0);
}

TEST_F(CaptureWinTest, MonitorThatChangedIsNotCaptured) {
  Monitor moved = monitor_;
  moved.id += "X";
  auto encoder = new_display_encoder(moved, EncoderSettings{3, false, false}, 30, kBitrate, false);
  EXPECT_EQ(error_text([&] { capture_monitor(*encoder, false, false, kBitrate, Instant::clock::now(), false); }),
            kMonitorChanged);
  EXPECT_FALSE(encoder->last_encode);
}

// While the picture is still, captures read the upper half, the lower half, the upper half...;
// a change in the lower half is only seen by a capture that reads the lower half.
TEST_F(CaptureWinTest, IdleProbeAlternatesHalves) {
  auto encoder = new_display_encoder(monitor_, EncoderSettings{3, false, false}, 30, kBitrate, false);
  Instant now = Instant::clock::now();
  capture_monitor(*encoder, false, false, kBitrate, now, false);
  ASSERT_EQ(encoder->capture_state, 0);

  const std::uint64_t lower_row = encoder->height - 1;
  const std::uint64_t right_column = encoder->width - 1;
  const auto idle_capture = [&] {
    now += 100ms;
    encoder->last_change = now - 3s;  // still for longer than the idle threshold
    capture_monitor(*encoder, false, false, kBitrate, now, false);
  };

  idle_capture();  // upper half
  EXPECT_EQ(encoder->capture_state, 1);
  idle_capture();  // lower half
  EXPECT_EQ(encoder->capture_state, 0);

  // Just after the lower-half probe the lower right quarter turns violet.
  const int half_row = monitor_.height / 2;
  SolidWindow lower(area(monitor_, monitor_.width / 2, half_row, monitor_.width, monitor_.height), kViolet);
  wait_for_screen({{POINT{monitor_.left + monitor_.width - 1, monitor_.top + monitor_.height - 1}, kViolet},
                   {POINT{monitor_.left + monitor_.width / 2, monitor_.top + half_row}, kViolet}});

  idle_capture();  // upper half: unchanged, so no full read
  EXPECT_EQ(encoder->capture_state, 1);
  EXPECT_EQ(at(dib(*encoder), *encoder, right_column, lower_row), kOrange);
  EXPECT_EQ(at(encoder->previous, *encoder, right_column, lower_row), kOrange);

  idle_capture();  // lower half: changed, so the whole screen is read
  EXPECT_EQ(encoder->capture_state, 0);
  EXPECT_EQ(at(dib(*encoder), *encoder, right_column, lower_row), kViolet);
  EXPECT_EQ(at(encoder->previous, *encoder, right_column, lower_row), kViolet);
  EXPECT_EQ(at(encoder->previous, *encoder, right_column, 0), kOrange);
  EXPECT_EQ(encoder->last_change, now);

  // A stream that is not idle reads the whole screen and leaves the probe where it was.
  lower.repaint(kTeal);
  wait_for_screen({{POINT{monitor_.left + monitor_.width - 1, monitor_.top + monitor_.height - 1}, kTeal}});
  now += 100ms;
  capture_monitor(*encoder, false, false, kBitrate, now, false);
  EXPECT_EQ(encoder->capture_state, 0);
  EXPECT_EQ(at(encoder->previous, *encoder, right_column, lower_row), kTeal);
}

}  // namespace
}  // namespace qb::screen
