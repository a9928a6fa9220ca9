// The viewer's decode step on the host's own VP8 stream: what the display encoder makes is what
// the viewer shows, through the key-frame gate and a loss on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "screen/display_encoder.h"
#include "viewer/vp8_decoding.h"

namespace qb::viewer {
namespace {

using namespace std::chrono_literals;

// Red differs by 0xE0 - 0x30 = 176 between the two, far above the tolerance of 24, so halves that
// were swapped or not updated cannot pass.
constexpr std::uint32_t kLeft = 0x00E03030;
constexpr std::uint32_t kRight = 0x0030B060;
constexpr std::uint64_t kBitrate = 2'000'000;
// A fixed origin makes the encoder's times depend only on the `ms` of each frame, not on how fast
// the test runs.
const screen::Instant kOrigin = screen::Instant{} + 1000h;

struct HostStream {
  std::unique_ptr<screen::DisplayEncoder> encoder;
  explicit HostStream(const screen::Monitor& monitor)
      : encoder(screen::new_display_encoder(monitor, {1, false, false}, 30, kBitrate, false)) {}  // up to 1080p

  // The two halves of the screen in two colours, encoded at `ms`.
  EncodedFrame frame(std::int64_t ms, std::uint32_t left, std::uint32_t right, bool force_keyframe = false,
                     bool loss = false) {
    // The picture is written straight into the encoder's buffer in place of a capture, in the size
    // the encoder chose. Each call moves the encoder on, even when a test throws the result away
    // to play a lost frame.
    const std::uint64_t w = encoder->width, h = encoder->height;
    encoder->frame.resize(w * h);
    for (std::uint64_t i = 0; i < w * h; ++i) encoder->frame[i] = i % w < w / 2 ? left : right;
    screen::Packets packets = screen::encode_frame(*encoder, force_keyframe, false, kBitrate,
                                                   kOrigin + std::chrono::milliseconds(ms), false, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the test goes on with an
    // empty frame below rather than reading packets[0] of an empty list.
    EXPECT_EQ(packets.size(), 1u) << "one frame at " << ms << " ms";
    auto data = std::make_shared<const std::vector<std::uint8_t>>(packets.empty() ? std::vector<std::uint8_t>{}
                                                                                  : std::move(packets[0]));
    // Timestamps run on the 90 kHz clock of RTP video, so 200 ms becomes 18000.
    return EncodedFrame{std::move(data), static_cast<std::uint32_t>(ms * 90), 0x5EED, loss};
  }
};

// The largest difference of the three colour bytes, not their sum. The casts to int come before
// the subtraction, which would wrap around in unsigned arithmetic.
int channel_distance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16})
    worst = std::max(worst, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
  return worst;
}

// The largest channel error over each half, leaving out the blurred macroblocks at the edge.
std::pair<int, int> worst_halves(const DecodingState& state, std::uint32_t left, std::uint32_t right) {
  int worst_left = 0, worst_right = 0;
  const std::uint32_t w = state.width;
  for (std::uint32_t y = 0; y < state.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t pixel = state.picture[y * w + x];
      // The picture's pixels are 0x00RRGGBB; channel_distance() ignores the top byte, so it is
      // checked here.
      EXPECT_EQ(pixel >> 24, 0u);
      if (x + 16 < w / 2) worst_left = std::max(worst_left, channel_distance(pixel, left));
      if (x >= w / 2 + 16) worst_right = std::max(worst_right, channel_distance(pixel, right));
    }
  return {worst_left, worst_right};
}

// The callback keeps `this` and writes to `lines`, so `lines` is declared before `state`. The
// atomic member makes the struct impossible to copy, which keeps that pointer valid.
struct Viewer {
  std::vector<std::string> lines;
  std::atomic<std::uint64_t> decoded{0};
  DecodingState state = create_decoding_state(std::chrono::steady_clock::now(),
                                              [this](std::string_view line) { lines.emplace_back(line); });
  std::size_t decode(EncodedFrame frame) { return decode_encoded_frame(state, std::move(frame), decoded); }
};

TEST(HostStreamTest, TheHostsFramesShowItsColours) {
  for (const screen::Monitor& monitor :
       {screen::fixture_monitors()[0], screen::fixture_monitors()[1], screen::Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}}) {
    SCOPED_TRACE(monitor.width);
    HostStream host(monitor);
    Viewer viewer;
    ASSERT_EQ(viewer.decode(host.frame(0, kLeft, kRight)), 1u);
    EXPECT_EQ(viewer.state.width, static_cast<std::uint32_t>(monitor.width));
    EXPECT_EQ(viewer.state.height, static_cast<std::uint32_t>(monitor.height));
    ASSERT_EQ(viewer.decode(host.frame(10, kLeft, kRight)), 1u);
    // The colours change sides here, so the check below can only pass if later frames reach the
    // picture and not just the first one.
    ASSERT_EQ(viewer.decode(host.frame(100, kRight, kLeft)), 1u);
    ASSERT_EQ(viewer.decode(host.frame(200, kRight, kLeft)), 1u);
    const auto [left, right] = worst_halves(viewer.state, kRight, kLeft);
    EXPECT_LE(left, 24);
    EXPECT_LE(right, 24);
    EXPECT_EQ(viewer.state.last_frame_timestamp, 200u * 90);
    EXPECT_EQ(viewer.state.last_ssrc, 0x5EEDu);
    // Four frames give one line: the size is reported when it becomes known, not per frame.
    EXPECT_EQ(viewer.lines, (std::vector<std::string>{"VIDEO " + std::to_string(monitor.width) + "x" +
                                                      std::to_string(monitor.height) + "\n"}));
  }
}

TEST(HostStreamTest, ALostFrameWaitsForTheHostsNextKeyFrame) {
  HostStream host(screen::fixture_monitors()[0]);
  Viewer viewer;
  // Joining late: the first frame to arrive is an inter frame.
  host.frame(0, kLeft, kRight);
  // The key frame went into the discarded call above, so this frame refers to a picture the viewer
  // never had.
  EXPECT_EQ(viewer.decode(host.frame(10, kLeft, kRight)), 0u);
  EXPECT_FALSE(viewer.state.synced);
  EXPECT_EQ(viewer.state.last_ssrc, 0x5EEDu);  // the key-frame request can name the stream
  ASSERT_EQ(viewer.decode(host.frame(100, kRight, kLeft, true)), 1u);
  EXPECT_TRUE(viewer.state.synced);

  // The change at 200 ms never arrives; the frame after it comes marked lost-before.
  host.frame(200, kLeft, kRight);
  // The encoder built this frame on the one at 200 ms, so decoding it onto the older picture would
  // show wrong colours; the viewer drops it and closes the gate again.
  EXPECT_EQ(viewer.decode(host.frame(210, kLeft, kRight, false, true)), 0u);
  EXPECT_FALSE(viewer.state.synced);
  const auto [left_stale, right_stale] = worst_halves(viewer.state, kRight, kLeft);  // the old picture stays
  EXPECT_LE(left_stale, 24);
  EXPECT_LE(right_stale, 24);

  ASSERT_EQ(viewer.decode(host.frame(300, kLeft, kRight, true)), 1u);
  EXPECT_TRUE(viewer.state.synced);
  const auto [left, right] = worst_halves(viewer.state, kLeft, kRight);
  EXPECT_LE(left, 24);
  EXPECT_LE(right, 24);
  // Only the forced key frames at 100 and 300 ms were decoded. The first one reports the size; a
  // recovery is reported only after the loss, not for joining late.
  EXPECT_EQ(viewer.decoded.load(), 2u);
  EXPECT_EQ(viewer.lines, (std::vector<std::string>{"VIDEO 320x180\n", "VIDEO recovered\n"}));
}

}  // namespace
}  // namespace qb::viewer
