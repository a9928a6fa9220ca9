/*
 * Checks how a display encoder picks its size, refuses bad settings and decides per call whether
 * to send nothing, a delta or a keyframe. Most tests put pixels into the encoder's frame, call
 * encode_frame with an instant of their own choosing and read the returned packets and the
 * encoder's fields. Time is a parameter, so hours of stream behaviour run without waiting. An
 * encoder carries its history from call to call, so the order and spacing of the calls in a test
 * are part of what it checks. The last test sends the packets through libvpx's decoder and
 * compares colours.
 */
#include "screen/display_encoder.h"

#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "base/error.h"

namespace qb::screen {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLeft = 0x00E03030;   // R 224, G 48, B 48
constexpr std::uint32_t kRight = 0x0030B060;  // R 48, G 176, B 96
constexpr std::uint32_t kOther = 0x003050E0;  // R 48, G 80, B 224
constexpr std::uint64_t kBitrate = 2'000'000;

// The synthetic clock: instants are milliseconds after an arbitrary origin.
const Instant kOrigin = Instant{} + 1000h;
// The origin lies 1000 hours past the clock's zero, so no instant used here coincides with a
// default-constructed Instant.
Instant at(std::int64_t ms) { return kOrigin + std::chrono::milliseconds(ms); }

// Two tiles of 64x16 in all. One changed tile is 1024 of 2048 pixels, far over an eighth of the
// picture, so on this monitor any change counts as a large one for refine mode.
const Monitor kSmall{"DISPLAY1", 64, 32, 0, 0, true};
// 921,600 pixels, 20 tiles across. An eighth is 115,200 pixels, which leaves room to approach the
// refine limit one tile at a time.
const Monitor kHd{"DISPLAY1", 1280, 720, 0, 0, true};

// Lets the Error of a refused creation through; the creation test catches it here.
std::unique_ptr<DisplayEncoder> make(const Monitor& monitor, EncoderSettings settings = {}, std::uint64_t fps = 30,
                                     std::uint64_t bitrate = kBitrate) {
  return new_display_encoder(monitor, settings, fps, bitrate, false);
}

// Gives the frame its size as well as its colour: encode_frame refuses a frame that is not width *
// height pixels, so a test fills before its first encode. The previous picture is left alone,
// which is how a repaint shows up as a change.
void fill(DisplayEncoder& encoder, std::uint32_t colour) { encoder.frame.assign(encoder.width * encoder.height, colour); }

// VP8's frame tag: bit 0 of the first byte is 0 for a keyframe.
bool is_keyframe(const std::vector<std::uint8_t>& packet) { return !packet.empty() && (packet[0] & 1) == 0; }

// None stands for an empty packet list, which is what a skipped call returns.
enum class Out { None, Delta, Key };

// The count is checked with EXPECT because ASSERT needs a function that returns void; with more
// than one packet the first decides the result.
Out outcome(const Packets& packets) {
  if (packets.empty()) return Out::None;
  EXPECT_EQ(packets.size(), 1u) << "one VP8 frame per encode";
  return is_keyframe(packets[0]) ? Out::Key : Out::Delta;
}

const char* name(Out out) { return out == Out::None ? "none" : out == Out::Delta ? "delta" : "key"; }

// What a step does before its encode_frame call.
enum Flag : unsigned {
  // The flags are separate bits so that a step can combine them; run() turns each into a repaint,
  // an argument of encode_frame or an extra call.
  kChange = 1,  // repaint the frame in the other colour
  kForce = 2,
  // A request, not an order: the keyframe may come at a later step that does not carry the flag.
  kSoon = 4,
  kPause = 8,
  kNote = 16,  // note_frame_sent at the same instant
};

// An unset refine_active means the step does not check it. A step that sets it without any flag
// has to write the 0 in between, as the members are filled by position.
struct Step {
  std::int64_t ms;
  Out out;
  unsigned flags = 0;
  std::optional<bool> refine_active = std::nullopt;
};

struct Scenario {
  const char* name;
  EncoderSettings settings;
  std::uint64_t fps;
  std::vector<Step> steps;
};

// One encoder lives through all the steps, so each expected result depends on the steps before it
// and the times must ascend.
void run(const Scenario& scenario) {
  SCOPED_TRACE(scenario.name);
  auto encoder = make(kSmall, scenario.settings, scenario.fps);
  bool left = true;
  fill(*encoder, kLeft);
  for (const Step& step : scenario.steps) {
    SCOPED_TRACE("at " + std::to_string(step.ms) + " ms");
    // Flips before choosing: the first kChange paints kRight over the initial kLeft, the second
    // kLeft again, so each repaint differs from the picture before it.
    if (step.flags & kChange) fill(*encoder, (left = !left) ? kLeft : kRight);
    // Comes before the encode so that the hold it sets already counts in the decision at the same
    // instant.
    if (step.flags & kNote) note_frame_sent(*encoder, at(step.ms));
    const Out out = outcome(encode_frame(*encoder, step.flags & kForce, step.flags & kSoon, kBitrate, at(step.ms),
                                         step.flags & kPause, nullptr));
    // Compares names so that a failure prints "delta" or "key". One side is a std::string, which
    // makes it a comparison of text and not of pointers.
    EXPECT_EQ(name(out), std::string(name(step.out)));
    // The keyframe's own instant must be recorded, since the later waits of 300 ms, 350 ms or 5 s
    // are counted from it.
    if (out == Out::Key) {
      EXPECT_EQ(encoder->last_keyframe, at(step.ms));
    }
    if (step.refine_active) {
      EXPECT_EQ(encoder->refine_active, *step.refine_active);
    }
  }
}

// One scale serves both sides, the smaller of the two ratios, and each side is then rounded and
// taken down to even. 2560x1600 at preset 1 must fit 1080 rows: 1080 / 1600 = 0.675, and 2560 *
// 0.675 = 1728. For 1366x768 at preset 0 the width decides: 1280 / 1366 gives 719.6 rows, which
// rounds to 720.
TEST(EncodeSizeTest, ScalesDownToThePresetKeepingEvenSides) {
  struct Case {
    Monitor monitor;
    std::uint8_t preset;
    EncodeSize size;
  } cases[] = {
      {{"A", 1366, 768, 0, 0, true}, 0, {1280, 720}},
      {{"A", 1366, 768, 0, 0, true}, 1, {1366, 768}},     // fits: never enlarged
      {{"A", 768, 1366, 0, 0, true}, 0, {720, 1280}},     // portrait takes the limit turned
      {{"A", 1080, 1920, 0, 0, true}, 0, {720, 1280}},
      {{"A", 1920, 1080, 0, 0, true}, 0, {1280, 720}},
      {{"A", 1920, 1080, 0, 0, true}, 3, {1920, 1080}},
      {{"A", 2560, 1600, 0, 0, true}, 1, {1728, 1080}},
      {{"A", 3840, 2160, 0, 0, true}, 2, {2560, 1440}},
      {{"A", 1367, 769, 0, 0, true}, 1, {1366, 768}},     // odd sides go down to even
      {{"A", 3, 3, 0, 0, true}, 0, {2, 2}},
      {{"A", 1000, 1000, 0, 0, true}, 0, {720, 720}},     // square is not portrait
      {{"A", 100000, 4, 0, 0, true}, 0, {1280, 2}},       // a side scaled below 2 is raised to 2
      {{"A", 2003, 1440, 0, 0, true}, 0, {1002, 720}},    // 1001.5 rounds up before the even step
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor.width) + "x" + std::to_string(c.monitor.height) + " preset " +
                 std::to_string(c.preset));
    EXPECT_EQ(encode_size(c.monitor, c.preset), c.size);
  }
}

// The accepted ranges are tested at both ends: sides from 2, bitrates from 1000 to 1,000,000,000
// and frame rates from 1 to 1,000,000,000. The values just outside, such as 999 and 1'000'000'001,
// must throw.
TEST(DisplayEncoderTest, CreationRefusesTinyMonitorsAndRatesOutOfRange) {
  struct Case {
    Monitor monitor;
    std::uint64_t fps;
    std::uint64_t bitrate;
    std::string message;  // empty: creation succeeds
    EncoderSettings settings{};
  } cases[] = {
      {{"A", 1, 100, 0, 0, true}, 30, kBitrate, "Windows 화면을 찾을 수 없습니다."},
      {{"A", 100, 1, 0, 0, true}, 30, kBitrate, "Windows 화면을 찾을 수 없습니다."},
      {{"A", 0, 0, 0, 0, true}, 30, kBitrate, "Windows 화면을 찾을 수 없습니다."},
      {{"A", -5, 100, 0, 0, true}, 30, kBitrate, "Windows 화면을 찾을 수 없습니다."},
      {kSmall, 30, 999, "vpx_codec_enc_init_ver 실패"},
      {kSmall, 30, 1'000'000'001, "vpx_codec_enc_init_ver 실패"},
      {kSmall, 0, kBitrate, "vpx_codec_enc_init_ver 실패"},
      {kSmall, 1'000'000'001, kBitrate, "vpx_codec_enc_init_ver 실패"},
      {kSmall, 30, 1000, ""},
      {kSmall, 30, 1'000'000'000, ""},
      {kSmall, 1, kBitrate, ""},
      {kSmall, 1'000'000'000, kBitrate, ""},
      {{"A", 2, 2, 0, 0, true}, 30, kBitrate, ""},
      {{"A", 1920, 1080, 0, 0, true}, 30, kBitrate, "", {1, true, true}},
      {{"A", 3840, 2160, 0, 0, true}, 60, 14'000'000, "", {3, false, true}},
      {kSmall, 30, 999, "vpx_codec_enc_init_ver 실패", {0, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor.width) + "x" + std::to_string(c.monitor.height) + " fps " +
                 std::to_string(c.fps) + " bitrate " + std::to_string(c.bitrate));
    try {
      auto encoder = make(c.monitor, c.settings, c.fps, c.bitrate);
      // Reached when creation succeeds, so a case that names a message fails here if nothing was
      // thrown.
      EXPECT_EQ(c.message, "") << "created";
      EXPECT_EQ(encoder->configured_bitrate, c.bitrate);
      // State 2 means no half of the screen has been probed, so it holds before any capture.
      EXPECT_EQ(encoder->capture_state, 2);
      EXPECT_EQ(encoder->previous.size(), encoder->width * encoder->height);
      // Chroma has one sample for each 2x2 block of pixels, hence a quarter of the pixel count.
      // The 2x2 monitor gets exactly one sample, which is why the sides have to be even and at
      // least 2.
      EXPECT_EQ(encoder->u_plane.size(), encoder->width * encoder->height / 4);
      EXPECT_FALSE(frame_due(*encoder, at(0)));
    } catch (const Error& e) {
      // Also catches a case that should have been created: its expected message is empty and the
      // thrown one is not.
      EXPECT_EQ(e.message(), c.message);
      // The libvpx failures carry libvpx's own text.
      if (c.message.starts_with("vpx")) {
        EXPECT_NE(e.full().find("Invalid parameter"), std::string::npos) << e.full();
      }
    }
  }
}

TEST(DisplayEncoderTest, FirstEncodeConvertsTheWholeFrameIntoAKeyframe) {
  auto encoder = make(kSmall);
  fill(*encoder, kLeft);
  const Packets packets = encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr);
  EXPECT_EQ(outcome(packets), Out::Key);
  // The encoder keeps the picture it converted, and the next call finds changes by comparing
  // against it.
  EXPECT_EQ(encoder->previous, encoder->frame);
  // Y of (224, 48, 48) is 103 everywhere.
  EXPECT_EQ(std::count(encoder->y_plane.begin(), encoder->y_plane.end(), 103), 64 * 32);
  EXPECT_EQ(encoder->last_change, at(0));
  EXPECT_EQ(encoder->activity_start, at(0));
  // All 2048 pixels count as changed, because nothing had been converted before this frame.
  EXPECT_EQ(encoder->changed_since_refine, 64u * 32u);
  EXPECT_EQ(encoder->last_frame_bytes, packets[0].size());
  EXPECT_TRUE(encoder->last_was_update);
  // Due even at the instant of the encode: the change is less than 2 s old, so the stream is not
  // idle.
  EXPECT_TRUE(frame_due(*encoder, at(0)));
}

TEST(DisplayEncoderTest, AFrameOfAnotherSizeIsRefusedBeforeAnythingChanges) {
  auto encoder = make(kSmall);
  // Empty, one pixel short, and one full row too many (2112 instead of 2048). The same encoder
  // takes all three, so a trace left by one refusal would still be seen after the next.
  for (const std::size_t pixels : {std::size_t{0}, std::size_t{64 * 32 - 1}, std::size_t{64 * 32 + 64}}) {
    SCOPED_TRACE(pixels);
    encoder->frame.assign(pixels, kLeft);
    try {
      encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr);
      ADD_FAILURE() << "encoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Condition failed: `pixels.size() == width * height`");
    }
    // The size check has to come before any bookkeeping. Otherwise a refused frame would count as
    // an encode and shift the refresh times that follow.
    EXPECT_FALSE(encoder->last_change);
    EXPECT_FALSE(encoder->last_encode);
    EXPECT_EQ(std::count(encoder->previous.begin(), encoder->previous.end(), 0u), 64 * 32);
  }
}

// Each limit is tested just before and exactly at its time. In the first scenario the extra frame
// goes out at 10, so the next refresh is due at 10 + 200 = 210: 209 sends nothing, 210 sends a
// delta. In the idle one the last frame at 1990 puts the next at 1990 + 2100 = 4090.
TEST(DisplayEncoderTest, FramesKeyframesAndRefreshesFollowTheClock) {
  // The members in order are the preset, refine and constant rate.
  const EncoderSettings plain{};
  const EncoderSettings refine{0, true, false};
  const EncoderSettings constant{0, false, true};
  // Where keyframe intervals are tested under changes, the repaints are at most 1900 ms apart.
  // That stays under the 2 s after which a screen counts as idle and gets keyframes every 60 s
  // instead.
  const Scenario scenarios[] = {
      {"a still screen is re-sent every 200 ms, after one extra frame",
       plain,
       30,
       {{0, Out::Key}, {10, Out::Delta}, {110, Out::None}, {209, Out::None}, {210, Out::Delta}, {310, Out::None},
        {410, Out::Delta}}},
      {"a change is encoded at once and followed by one extra frame",
       plain,
       30,
       {{0, Out::Key}, {10, Out::Delta}, {20, Out::Delta, kChange}, {30, Out::Delta}, {40, Out::None}}},
      {"an idle screen is re-sent every 2100 ms and wakes on a change",
       plain,
       30,
       {{0, Out::Key},
        {10, Out::Delta},
        {1990, Out::Delta},
        {2100, Out::None},
        {4089, Out::None},
        {4090, Out::Delta},
        {4100, Out::Delta, kChange},
        {4110, Out::Delta},
        {4200, Out::None},
        {4310, Out::Delta}}},
      {"an input hold keeps a still screen at 200 ms until it lapses",
       plain,
       30,
       {{0, Out::Key},
        {10, Out::Delta},
        {1990, Out::Delta},
        {2000, Out::None, kNote},
        {2190, Out::Delta},
        {2389, Out::None},
        {2450, Out::None},  // hold over: idle again, 2100 ms from 2190
        {4289, Out::None},
        {4290, Out::Delta}}},
      {"keyframe_soon waits for 300 ms after the last keyframe and is kept across skipped calls",
       plain,
       30,
       {{0, Out::Key},
        {10, Out::Delta},
        {100, Out::None, kSoon},
        {250, Out::Delta},
        {299, Out::None},
        {300, Out::Key},
        {310, Out::Delta},  // a keyframe is followed by one extra frame
        {320, Out::None},
        {520, Out::Delta},  // the request was used up
        {1000, Out::Key, kSoon}}},
      {"a forced keyframe comes at once",
       plain,
       30,
       {{0, Out::Key}, {10, Out::Delta}, {50, Out::Key, kForce}, {60, Out::Delta}, {70, Out::None}}},
      {"keyframes every 5 s while the screen changes",
       plain,
       30,
       {{0, Out::Key}, {1900, Out::Delta, kChange}, {3800, Out::Delta, kChange}, {4999, Out::Delta, kChange},
        {5000, Out::Key, kChange}, {6000, Out::Delta, kChange}}},
      {"constant rate below 11 fps: keyframes every 13 s",
       constant,
       10,
       {{0, Out::Key}, {1900, Out::Delta, kChange}, {3800, Out::Delta, kChange}, {5700, Out::Delta, kChange},
        {7600, Out::Delta, kChange}, {9500, Out::Delta, kChange}, {11400, Out::Delta, kChange},
        {12999, Out::Delta, kChange}, {13000, Out::Key, kChange}}},
      {"constant rate at 11 fps: keyframes every 9 s",
       constant,
       11,
       {{0, Out::Key}, {1900, Out::Delta, kChange}, {3800, Out::Delta, kChange}, {5700, Out::Delta, kChange},
        {7600, Out::Delta, kChange}, {8999, Out::Delta, kChange}, {9000, Out::Key, kChange}}},
      {"an idle screen gets a keyframe every 60 s",
       plain,
       30,
       {{0, Out::Key}, {10, Out::Delta}, {5000, Out::Delta}, {59000, Out::Delta}, {59999, Out::None},
        {60000, Out::Key}, {60010, Out::Delta}, {60020, Out::None}}},
      {"refine: 90 ms refreshes for 1.5 s after a keyframe, the refine keyframe 350 ms after the change",
       refine,
       30,
       {{0, Out::Key, 0, false},
        {10, Out::Delta},
        {100, Out::Delta},
        {180, Out::None},
        {190, Out::Delta, 0, false},
        {349, Out::Delta, 0, false},
        {350, Out::Key, 0, true},
        {360, Out::Delta},
        {450, Out::Delta},
        {1760, Out::Delta},
        {1850, Out::None},  // 1.5 s after the keyframe: back to 200 ms
        {1960, Out::Delta, 0, true}}},
      {"refine waits 350 ms after any keyframe",
       refine,
       30,
       {{0, Out::Key},
        {10, Out::Delta},
        {300, Out::Key, kForce, false},
        {310, Out::Delta},
        {350, Out::None},
        {649, Out::Delta, 0, false},
        {650, Out::Key, 0, true}}},
      {"refines are 2 s apart; a large change leaves refine mode at once",
       refine,
       30,
       {{0, Out::Key},
        {10, Out::Delta},
        {350, Out::Key, 0, true},
        {400, Out::Delta, kChange, false},
        {410, Out::Delta},
        {750, Out::Delta, 0, false},
        {2349, Out::Delta, 0, false},
        {2350, Out::Key, 0, true}}},
      {"constant rate refines from quantizer 0 and goes back to its floor of 16",
       {0, true, true},
       30,
       {{0, Out::Key, 0, false},
        {10, Out::Delta},
        {350, Out::Key, 0, true},
        {400, Out::Delta, kChange, false},
        {410, Out::Delta, 0, false}}},
      {"the pause picture is converted once and then only refreshed, without refine",
       refine,
       30,
       {{0, Out::Key, kPause},
        {10, Out::Delta, kPause},
        {20, Out::None, kPause},
        {210, Out::Delta, kPause},
        {250, Out::None, kPause},
        {600, Out::Delta, kChange},  // unpaused: converted again
        {950, Out::Key, 0, true}}},
  };
  // Every scenario gets an encoder of its own inside run(), so they do not affect each other and
  // their order is free.
  for (const auto& scenario : scenarios) run(scenario);
}

// A pause converts one picture, then resends it without looking at the frame, and forgets the
// refine history.
TEST(DisplayEncoderTest, PausedCallsConvertNothingAndClearRefine) {
  auto encoder = make(kSmall, {0, true, false});
  fill(*encoder, kLeft);
  encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr);
  encode_frame(*encoder, false, false, kBitrate, at(350), false, nullptr);
  // The refine has to have happened first, or the cleared fields checked below would prove
  // nothing.
  ASSERT_EQ(encoder->last_refine, at(350));
  fill(*encoder, kRight);
  encode_frame(*encoder, false, false, kBitrate, at(400), true, nullptr);
  EXPECT_EQ(encoder->previous, encoder->frame);  // the first paused call converts
  EXPECT_FALSE(encoder->refine_due);
  EXPECT_FALSE(encoder->last_refine);
  EXPECT_FALSE(encoder->refine_active);
  EXPECT_TRUE(encoder->paused);
  // The change at this very instant would make a frame due if the pause did not overrule it.
  EXPECT_FALSE(frame_due(*encoder, at(400)));

  // Kept to show that the next paused call leaves the converted planes as they are, though its
  // frame holds a new colour.
  const auto y = encoder->y_plane;
  fill(*encoder, kOther);
  encode_frame(*encoder, false, false, kBitrate, at(700), true, nullptr);
  EXPECT_EQ(encoder->y_plane, y);
  // Still the first paused call: a frame that is not compared cannot count as a change.
  EXPECT_EQ(encoder->last_change, at(400));
  EXPECT_NE(encoder->previous, encoder->frame);

  // Back from the pause even a small change earns a refine 350 ms later.
  fill(*encoder, kRight);
  // The encoder still holds the all-kRight picture converted at 400, so this one pixel is the
  // whole difference.
  encoder->frame[0] = kOther;
  encode_frame(*encoder, false, false, kBitrate, at(1000), false, nullptr);
  // 1000 + 350. The pause cleared last_refine; had it stayed at 350, the 2 s spacing would have
  // moved the refine to 2350.
  EXPECT_EQ(encoder->refine_due, at(1350));
}

// One pixel of the given 64x16 tile of a 1280x720 frame (20 tiles a stripe).
void touch_tile(DisplayEncoder& encoder, std::size_t tile) {
  // Tile 21 is the second tile of the second stripe: row 1 * 16 + 7 = 23, column 1 * 64 + 30 = 94.
  // The pixel lies inside the tile, away from its edges, and is enough to have all 1024 pixels
  // counted as changed.
  const std::size_t row = tile / 20 * 16 + 7, column = tile % 20 * 64 + 30;
  encoder.frame[row * encoder.width + column] = kOther;
}

// Changes add up from one refine to the next, so many small ones end refine mode just as a single
// large one does.
TEST(DisplayEncoderTest, RefineModeLastsWhileChangesStayUnderAnEighthOfThePicture) {
  auto encoder = make(kHd, {0, true, false});
  fill(*encoder, kLeft);
  EXPECT_EQ(outcome(encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr)), Out::Key);
  EXPECT_EQ(outcome(encode_frame(*encoder, false, false, kBitrate, at(350), false, nullptr)), Out::Key);
  ASSERT_TRUE(encoder->refine_active);
  ASSERT_EQ(encoder->last_refine, at(350));

  // 112 tiles of 1024 pixels stay under 115,200; the 113th does not.
  for (std::size_t tile = 0; tile < 113; ++tile) {
    SCOPED_TRACE("tile " + std::to_string(tile + 1));
    touch_tile(*encoder, tile);
    // The changes run from 400 to 1520 ms, too early for the 5 s keyframe, so each frame is
    // expected to be a delta.
    const Instant now = at(400 + 10 * static_cast<std::int64_t>(tile));
    EXPECT_EQ(outcome(encode_frame(*encoder, false, false, kBitrate, now, false, nullptr)), Out::Delta);
    // The pixels touched earlier are already part of the previous picture, so each call adds one
    // tile and no more. 112 * 1024 = 114,688 stays below the limit of 115,200; 113 * 1024 =
    // 115,712 passes it.
    EXPECT_EQ(encoder->changed_since_refine, (tile + 1) * 1024);
    const bool within = tile < 112;
    EXPECT_EQ(encoder->refine_active, within);
    if (within) {
      EXPECT_FALSE(encoder->refine_due);
    } else {
      // The last change at 1520 would allow a refine at 1870, but 350 + 2000 is later and wins.
      EXPECT_EQ(encoder->refine_due, at(2350));  // 2 s after the last refine
    }
  }
}

// A frame's budget is bitrate / 8 / fps: 1,000,000 / 8 / 10 = 12,500 bytes. When the frames of a
// long busy period stayed within it, the picture is taken to be good enough without a refine
// keyframe.
TEST(DisplayEncoderTest, ALongBusyPeriodThatFitsTheBudgetCancelsTheRefine) {
  struct Case {
    std::uint64_t bitrate;
    std::uint64_t fps;
    Out at_refine;
  } cases[] = {
      {1'000'000, 10, Out::Delta},  // 12,500 bytes a frame: the stream fits, no refine
      {1000, 30, Out::Key},         // 4 bytes a frame: every frame was over, refine goes ahead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bitrate " + std::to_string(c.bitrate) + " fps " + std::to_string(c.fps));
    auto encoder = make(kSmall, {0, true, false}, c.fps, c.bitrate);
    bool left = true;
    // Sixteen repaints 100 ms apart form one unbroken period of activity, and each one pushes the
    // refine back to 350 ms after itself.
    for (std::int64_t ms = 0; ms <= 1500; ms += 100) {
      fill(*encoder, (left = !left) ? kLeft : kRight);
      encode_frame(*encoder, false, false, c.bitrate, at(ms), false, nullptr);
    }
    // The last repaint at 1500 plus 350 ms.
    ASSERT_EQ(encoder->refine_due, at(1850));
    EXPECT_EQ(outcome(encode_frame(*encoder, false, false, c.bitrate, at(1850), false, nullptr)), c.at_refine);
    EXPECT_FALSE(encoder->refine_due);
    // A cancelled refine is booked like a real one: the due time is cleared, the 2 s spacing
    // starts here and the changed pixels count from zero. Only refine_active tells the two apart.
    EXPECT_EQ(encoder->last_refine, at(1850));
    EXPECT_EQ(encoder->changed_since_refine, 0u);
    EXPECT_EQ(encoder->refine_active, c.at_refine == Out::Key);
  }
}

// A new bitrate reaches libvpx with the next frame that is really encoded, so a caller may pass it
// on each call without regard to whether that call is skipped.
TEST(DisplayEncoderTest, BitrateChangesReconfigureBeforeTheFrame) {
  auto encoder = make(kSmall);
  fill(*encoder, kLeft);
  struct Step {
    std::int64_t ms;
    std::uint64_t bitrate;
    Out out;
    std::uint64_t configured;
  } steps[] = {
      {0, kBitrate, Out::Key, kBitrate},
      {10, kBitrate, Out::Delta, kBitrate},
      {100, 500'000, Out::None, kBitrate},  // a skipped call touches nothing
      {210, 500'000, Out::Delta, 500'000},
      {400, 500'000, Out::None, 500'000},
      {420, 700'000, Out::Delta, 700'000},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
    // Adds a change to the new bitrate, so that a reconfiguration is also seen together with a
    // fresh conversion.
    if (s.ms == 420) fill(*encoder, kRight);
    EXPECT_EQ(outcome(encode_frame(*encoder, false, false, s.bitrate, at(s.ms), false, nullptr)), s.out);
    EXPECT_EQ(encoder->configured_bitrate, s.configured);
  }
}

TEST(DisplayEncoderTest, AFailedReconfigurationLeavesTheEncoderAsItWas) {
  auto encoder = make(kSmall);
  fill(*encoder, kLeft);
  encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr);
  // One value below and one above the accepted bitrates.
  for (const std::uint64_t bad : {std::uint64_t{999}, std::uint64_t{2'000'000'000}}) {
    SCOPED_TRACE(bad);
    try {
      // At 100 ms the extra frame after the keyframe is still owed, so the call is not skipped and
      // the bad bitrate gets as far as libvpx. It stays owed after the first failure, which lets
      // the second value take the same path.
      encode_frame(*encoder, false, false, bad, at(100), false, nullptr);
      ADD_FAILURE() << "encoded with bitrate " << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "vpx_codec_enc_config_set 실패");
      EXPECT_NE(e.full().find("Invalid parameter"), std::string::npos) << e.full();
    }
    EXPECT_EQ(encoder->configured_bitrate, kBitrate);
    // A failed call must not count as an encode, or the frame still owed would be lost.
    EXPECT_EQ(encoder->last_encode, at(0));
    EXPECT_EQ(encoder->last_keyframe, at(0));
  }
  // A delta, not a keyframe: the stream goes on from the frame at 0 with the old configuration.
  EXPECT_EQ(outcome(encode_frame(*encoder, false, false, kBitrate, at(200), false, nullptr)), Out::Delta);
}

// Each call sets the hold to 450 ms after its instant, but the next capture is pulled forward only
// when no hold is running and the rate is at least 2 fps. A hold that ends exactly now, at 2000,
// counts as over; one ending at 2001 does not.
TEST(DisplayEncoderTest, NoteFrameSentHoldsTheStreamAndCapturesAtOnce) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> hold_until;
    std::uint64_t fps;
    bool captures_now;
  } cases[] = {
      {"no hold yet", std::nullopt, 30, true},
      {"hold lapsed", 1000, 30, true},
      {"hold ends right now", 2000, 30, true},
      {"hold still on", 2001, 30, false},
      {"no hold at 1 fps", std::nullopt, 1, false},
      {"hold lapsed at 1 fps", 1000, 1, false},
      {"no hold at 2 fps", std::nullopt, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = make(kSmall, {}, c.fps);
    if (c.hold_until) encoder->hold_until = at(*c.hold_until);
    // Later than the note at 2000, so that a capture pulled forward can be told from one left on
    // schedule.
    encoder->next_capture = at(5000);
    note_frame_sent(*encoder, at(2000));
    EXPECT_EQ(encoder->next_capture, c.captures_now ? at(2000) : at(5000));
    EXPECT_EQ(encoder->hold_until, at(2450));
  }
}

// The fields are set by hand, which reaches combinations that a real run of encodes would take
// long to produce. All cases are asked at 10000: a change at 8000 is exactly 2 s old and idle, one
// at 8001 is not.
TEST(DisplayEncoderTest, FrameDueUnlessPausedIdleOrNeverEncoded) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> last_encode, last_change, hold_until, refine_due;
    bool paused;
    bool due;
  } cases[] = {
      {"never encoded", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false},
      {"encoded, no change seen", 0, std::nullopt, std::nullopt, std::nullopt, false, true},
      {"changed recently", 9000, 8500, std::nullopt, std::nullopt, false, true},
      {"paused", 9000, 8500, std::nullopt, std::nullopt, true, false},
      {"idle 2 s", 9000, 8000, std::nullopt, std::nullopt, false, false},
      {"1999 ms since the change", 9000, 8001, std::nullopt, std::nullopt, false, true},
      {"idle but held for input", 9000, 1000, 10001, std::nullopt, false, true},
      {"idle, hold lapsed", 9000, 1000, 10000, std::nullopt, false, false},
      {"idle but a refine is due", 9000, 1000, std::nullopt, 12000, false, true},
      {"change in the future", 9000, 12000, std::nullopt, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoder = make(kSmall);
    // Keeps an unset time unset, since "never happened" and "happened at 0" give different
    // answers.
    auto instant = [](std::optional<std::int64_t> ms) { return ms ? std::optional<Instant>(at(*ms)) : std::nullopt; };
    encoder->last_encode = instant(c.last_encode);
    encoder->last_change = instant(c.last_change);
    encoder->hold_until = instant(c.hold_until);
    encoder->refine_due = instant(c.refine_due);
    encoder->paused = c.paused;
    // A hold must end after this instant to count, so 10001 holds and 10000 does not. A refine
    // keeps the stream due while it is still ahead, here by 2 s, or an idle stream would sleep
    // through it.
    EXPECT_EQ(frame_due(*encoder, at(10000)), c.due);
  }
}

// An encoder survives only if its monitor matches a present one in id, size, position and primary
// flag; each case changes one of these.
TEST(DisplayEncoderTest, RetainKeepsOnlyEncodersOfMonitorsStillPresent) {
  const Monitor first{"DISPLAY1", 64, 32, 0, 0, true};
  const Monitor second{"DISPLAY2", 32, 64, 64, 0, false};
  struct Case {
    const char* name;
    Monitor now_second;
    bool kept;
  } cases[] = {
      {"same", second, true},
      {"other id", {"DISPLAY3", 32, 64, 64, 0, false}, false},
      {"other width", {"DISPLAY2", 34, 64, 64, 0, false}, false},
      {"other height", {"DISPLAY2", 32, 66, 64, 0, false}, false},
      {"moved left", {"DISPLAY2", 32, 64, 63, 0, false}, false},
      {"moved up", {"DISPLAY2", 32, 64, 64, -1, false}, false},
      {"became primary", {"DISPLAY2", 32, 64, 64, 0, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::unique_ptr<DisplayEncoder>> encoders;
    encoders["a"] = make(first);
    encoders["b"] = make(second);
    // A second encoder for the same monitor: matching goes by the monitor and not by the map key,
    // so both entries must share one fate.
    encoders["b2"] = make(second);
    // The monitors are passed in the reverse order, which must not matter.
    retain_current_displays(encoders, {c.now_second, first});
    EXPECT_TRUE(encoders.contains("a"));
    EXPECT_EQ(encoders.contains("b"), c.kept);
    EXPECT_EQ(encoders.contains("b2"), c.kept);
  }
}

// Two streams of one monitor can share the colour conversion: the second takes pixels and planes
// from the first and needs no frame of its own.
TEST(DisplayEncoderTest, SourceModeReusesTheOtherEncodersConversion) {
  const EncoderSettings plain{};
  const EncoderSettings refine{0, true, false};
  auto source = make(kSmall, plain);
  auto copy = make(kSmall, refine);
  fill(*source, kLeft);
  // The source has to encode first at each instant, as the copy takes over what this call
  // converted.
  encode_frame(*source, false, false, kBitrate, at(0), false, nullptr);
  EXPECT_EQ(outcome(encode_frame(*copy, false, false, kBitrate, at(0), false, source.get())), Out::Key);
  EXPECT_TRUE(copy->used_source);
  // An empty frame is refused in a normal call; with a source it is not looked at.
  EXPECT_TRUE(copy->frame.empty());
  EXPECT_EQ(copy->previous, source->previous);
  EXPECT_EQ(copy->y_plane, source->y_plane);
  EXPECT_EQ(copy->v_plane, source->v_plane);

  source->frame[5] = kOther;  // one tile of the two
  encode_frame(*source, false, false, kBitrate, at(100), false, nullptr);
  EXPECT_EQ(outcome(encode_frame(*copy, false, false, kBitrate, at(100), false, source.get())), Out::Delta);
  // The first picture's 2048 pixels plus one tile of 1024. No refine has run yet, so the copy's
  // count was not reset, and it follows the source's changed tiles and not the whole picture.
  EXPECT_EQ(copy->changed_since_refine, 64u * 32u + 64u * 16u);
  EXPECT_EQ(copy->previous, source->previous);
  EXPECT_EQ(copy->y_plane, source->y_plane);
  EXPECT_EQ(copy->u_plane, source->u_plane);

  // Without a source the copy must go back to comparing and converting its own frame, starting
  // from the picture it took over.
  fill(*copy, kRight);
  encode_frame(*copy, false, false, kBitrate, at(200), false, nullptr);
  EXPECT_FALSE(copy->used_source);
  EXPECT_EQ(copy->previous, copy->frame);
}

TEST(DisplayEncoderTest, DropReleasesAnEncoderThatHasEncoded) {
  auto encoder = make(kHd);
  fill(*encoder, kLeft);
  encode_frame(*encoder, false, false, kBitrate, at(0), false, nullptr);
  drop_display_encoder(std::move(encoder));  // the leak checker sees what is left behind
  // Null is accepted, so a caller need not check whether an encoder was made.
  drop_display_encoder(nullptr);
}

// libvpx's VP8 decoder over the packets, one picture at a time, read back as RGB.
class Vp8Decoder {
 public:
  Vp8Decoder() { EXPECT_EQ(vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), nullptr, 0), VPX_CODEC_OK); }
  ~Vp8Decoder() { vpx_codec_destroy(&codec_); }

  // The decoded picture as 0x00RRGGBB pixels (BT.601 limited range).
  std::vector<std::uint32_t> decode(const Packets& packets, std::uint64_t width, std::uint64_t height) {
    // A delta builds on the pictures before it, so the packets of a stream must all come through
    // one decoder, in order and from its first keyframe on.
    std::vector<std::uint32_t> rgb;
    for (const auto& packet : packets)
      EXPECT_EQ(vpx_codec_decode(&codec_, packet.data(), static_cast<unsigned>(packet.size()), nullptr, 0),
                VPX_CODEC_OK);
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&codec_, &iter);
    // The empty result fails the caller's size check, which stops the test before it reads any
    // pixel.
    if (!image) return rgb;
    EXPECT_EQ(image->d_w, width);
    EXPECT_EQ(image->d_h, height);
    for (std::uint64_t y = 0; y < height; ++y) {
      for (std::uint64_t x = 0; x < width; ++x) {
        // Stretches the limited range to full: Y 16 becomes 0 and Y 235 becomes 255. Rows are
        // found by stride because libvpx pads them beyond the picture's width.
        const double luma = 1.164 * (image->planes[0][y * image->stride[0] + x] - 16);
        // Chroma is at half resolution both ways, so the pixels in columns 6 and 7 share sample 3.
        // The value 128 stands for no colour.
        const double u = image->planes[1][y / 2 * image->stride[1] + x / 2] - 128;
        const double v = image->planes[2][y / 2 * image->stride[2] + x / 2] - 128;
        auto byte = [](double value) {
          // Rounding in the codec can push a channel slightly outside 0 to 255, and without the
          // clamp it would spill into the neighbouring channel. The bounds are long to match what
          // lround returns.
          return static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
        };
        rgb.push_back(byte(luma + 1.596 * v) << 16 | byte(luma - 0.813 * v - 0.391 * u) << 8 | byte(luma + 2.018 * u));
      }
    }
    return rgb;
  }

 private:
  vpx_codec_ctx_t codec_{};
};

// The largest difference in any one channel: for kLeft and kRight red differs by 176, green by 128
// and blue by 48, so the result is 176. Taking the worst keeps an error in one channel from being
// averaged away.
int channel_distance(std::uint32_t a, std::uint32_t b) {
  int worst = 0;
  for (int shift : {0, 8, 16})
    worst = std::max(worst, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
  return worst;
}

TEST(DisplayEncoderTest, DecodedFramesKeepTheFixtureColours) {
  constexpr int kRefinedTolerance = 4;  // what the refine keyframe's quantizer 12 keeps of a flat colour
  struct Case {
    Monitor monitor;
    EncoderSettings settings;
    std::uint64_t fps;
    std::uint64_t bitrate;
    int tolerance;  // largest error of a colour channel in the other frames
  } cases[] = {
      {fixture_monitors()[0], {0, true, false}, 30, kBitrate, 8},
      {fixture_monitors()[1], {0, true, true}, 10, kBitrate, 8},  // portrait; constant rate refines from quantizer 0
      // Two threads at speed 8; at its stream's bitrate the first 1080p keyframe is coarse (measured
      // up to 18) until the refine.
      {{"DISPLAY1", 1920, 1080, 0, 0, true}, {1, true, true}, 30, 4'500'000, 24},
  };
  // The colours swap at 100, so the refine is due at 450 and the first call after that, at 550,
  // makes it. The full repaint at 600 then ends refine mode.
  struct Step {
    std::int64_t ms;
    std::uint32_t left, right;
    Out out;
  } steps[] = {
      {0, kLeft, kRight, Out::Key},
      {10, kLeft, kRight, Out::Delta},
      {100, kRight, kLeft, Out::Delta},
      {200, kRight, kLeft, Out::Delta},
      {550, kRight, kLeft, Out::Key},  // the refine keyframe
      {600, kOther, kOther, Out::Delta},
      {700, kLeft, kRight, Out::Delta},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor.width) + "x" + std::to_string(c.monitor.height));
    auto encoder = make(c.monitor, c.settings, c.fps, c.bitrate);
    const std::uint64_t w = encoder->width, h = encoder->height;
    ASSERT_EQ(w, static_cast<std::uint64_t>(c.monitor.width));
    Vp8Decoder decoder;
    for (const auto& s : steps) {
      SCOPED_TRACE("at " + std::to_string(s.ms) + " ms");
      encoder->frame.resize(w * h);
      // i % w is the column, so each row is split at the same middle.
      for (std::uint64_t i = 0; i < w * h; ++i) encoder->frame[i] = i % w < w / 2 ? s.left : s.right;
      const Packets packets = encode_frame(*encoder, false, false, c.bitrate, at(s.ms), false, nullptr);
      // Stops the test here, because a wrong or missing packet would make the colour checks below
      // meaningless.
      ASSERT_EQ(outcome(packets), s.out);
      EXPECT_EQ(encoder->refine_active, s.ms == 550);
      const auto rgb = decoder.decode(packets, w, h);
      ASSERT_EQ(rgb.size(), w * h);
      // The macroblocks on the edge between the halves may blur.
      int worst_left = 0, worst_right = 0;
      for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
          // Adding 16 on the left avoids an unsigned w / 2 - 16, which would wrap on a narrow
          // picture. At a width of 1920 columns 0 to 943 are checked here and 976 to 1919 below,
          // leaving out 16 on each side of the edge.
          if (x + 16 < w / 2) worst_left = std::max(worst_left, channel_distance(rgb[y * w + x], s.left));
          if (x >= w / 2 + 16) worst_right = std::max(worst_right, channel_distance(rgb[y * w + x], s.right));
        }
      }
      // The refine keyframe must come close to the true colour whatever the bitrate; the other
      // frames are held to the looser limit of their case.
      const int tolerance = s.ms == 550 ? kRefinedTolerance : c.tolerance;
      EXPECT_LE(worst_left, tolerance);
      EXPECT_LE(worst_right, tolerance);
    }
  }
}

}  // namespace
}  // namespace qb::screen
