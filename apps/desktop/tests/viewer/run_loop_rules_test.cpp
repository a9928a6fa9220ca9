/*
 * Checks the timing and counting rules of the viewer's loop: whether to show a picture, when it
 * counts as stalled, when to ask for a key frame, and how decoding time is recorded. The rules
 * take the current time as an argument, so the tests reach exact limits by adding to one captured
 * instant instead of sleeping. The decode maxima are the shared state here: rounds raise them, and
 * a reader takes them and sets them back to 0.
 */
#include <gtest/gtest.h>

#include "viewer/run_loop_rules.h"

namespace qb::viewer {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The last two inputs are compared as 32-bit numbers that wrap: the picture counts as new enough
// when current minus since is below 2^31. From 4294967290 to 3 the difference is 9, so it is
// shown; from 3 to 4294967290 it is more than half the range, so it is not. Pause and since count
// once the host state is known, while a pending switch blocks in either case.
TEST(RunLoopRulesTest, ShowDecision) {
  struct Case {
    const char* what;
    ShowInputs in;
    bool show;
  } cases[] = {
      {"no host state yet", {true, false, false, false, std::nullopt, 5}, true},
      {"no picture", {false, false, false, false, std::nullopt, 5}, false},
      {"since absent", {true, true, false, false, std::nullopt, 5}, false},
      {"before since", {true, true, false, false, 7u, 5}, false},
      {"at since", {true, true, false, false, 7u, 7}, true},
      {"after since", {true, true, false, false, 7u, 8}, true},
      {"wrapped past 2^32", {true, true, false, false, 4294967290u, 3}, true},
      {"just before a wrapped since", {true, true, false, false, 3u, 4294967290u}, false},
      {"half the range ahead", {true, true, false, false, 0u, 0x7FFFFFFFu}, true},
      {"half the range behind", {true, true, false, false, 0u, 0x80000000u}, false},
      {"paused", {true, true, true, false, 7u, 7}, false},
      {"switch pending", {true, true, false, true, 7u, 7}, false},
      {"switch pending without host state", {true, false, false, true, std::nullopt, 7}, false},
      {"paused flag without host state", {true, false, true, false, std::nullopt, 7}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(show_decision(c.in), c.show) << c.what;
}

// The limit itself is not a stall; one nanosecond more is.
TEST(RunLoopRulesTest, StallAfterMoreThanThreeSeconds) {
  const Instant t = std::chrono::steady_clock::now();
  EXPECT_FALSE(picture_stalled(t, t + milliseconds(2999)));
  EXPECT_FALSE(picture_stalled(t, t + std::chrono::seconds(3)));
  EXPECT_TRUE(picture_stalled(t, t + std::chrono::seconds(3) + nanoseconds(1)));
}

// An ssrc of 0 means not known yet and blocks requests. The 300 ms limit is inclusive, and having
// no earlier request counts as long enough ago.
TEST(RunLoopRulesTest, KeyFrameRequestsAtMostEvery300MsOnceTheSsrcIsKnown) {
  const Instant t = std::chrono::steady_clock::now();
  struct Case {
    const char* what;
    bool synced;
    std::uint32_t ssrc;
    std::optional<Instant> last;
    Instant now;
    bool due;
  } cases[] = {
      {"first request", false, 5, std::nullopt, t, true},
      {"ssrc unknown", false, 0, std::nullopt, t, false},
      {"synced", true, 5, std::nullopt, t, false},
      {"299 ms after the last", false, 5, t, t + milliseconds(299), false},
      {"300 ms after the last", false, 5, t, t + milliseconds(300), true},
  };
  for (const Case& c : cases) EXPECT_EQ(keyframe_request_due(c.synced, c.ssrc, c.last, c.now), c.due) << c.what;
  // The refresh command asks for one whether or not the decoder is synced.
  EXPECT_TRUE(keyframe_request_allowed(5, std::nullopt, t));
  // The refresh command skips the synced check but still keeps the interval and the need for an
  // ssrc.
  EXPECT_FALSE(keyframe_request_allowed(5, t, t + milliseconds(100)));
  EXPECT_FALSE(keyframe_request_allowed(0, std::nullopt, t));
}

// The result is rounded down: 29,999 ns over 3 pictures is just under 10 microseconds and gives 9.
// Zero pictures gives 0 instead of a division by zero.
TEST(RunLoopRulesTest, BusyMeasureIsTheAveragePerPictureInWholeMicroseconds) {
  struct Case {
    nanoseconds elapsed;
    std::uint64_t pictures, microseconds;
  } cases[] = {{nanoseconds(1'000'000'999), 1, 1'000'000},
               {nanoseconds(45'000'999), 10, 4'500},
               {nanoseconds(999), 1, 0},
               {nanoseconds(29'999), 3, 9},
               {nanoseconds(5'000), 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(decode_microseconds_per_picture(c.elapsed, c.pictures), c.microseconds) << c.elapsed.count();
}

// The arguments after the elapsed time are pictures converted, then frames pending. 120 ms over 10
// pictures is 12,000 microseconds each, which the later 5 ms round does not lower.
TEST(RunLoopRulesTest, DecodeRoundsOnlyRaiseTheMaxima) {
  std::atomic<std::uint64_t> max_decode_us{0};
  std::atomic<std::uint64_t> max_pending{0};
  // Ten frames queued while the loop was busy, all decoded in one round.
  record_decode_round(max_decode_us, max_pending, milliseconds(120), 10, 10);
  EXPECT_EQ(max_decode_us.load(), 12'000u);
  EXPECT_EQ(max_pending.load(), 10u);
  record_decode_round(max_decode_us, max_pending, milliseconds(5), 1, 2);
  EXPECT_EQ(max_decode_us.load(), 12'000u);
  EXPECT_EQ(max_pending.load(), 10u);
  // A round without a converted picture is ignored as a whole, so its 40 pending frames do not
  // raise the maximum either.
  record_decode_round(max_decode_us, max_pending, milliseconds(900), 0, 40);  // nothing converted
  EXPECT_EQ(max_pending.load(), 10u);
  // The session tick takes the maxima with an exchange to 0; the next round starts over.
  max_decode_us.exchange(0);
  max_pending.exchange(0);
  // The same round that changed nothing above now sets both maxima.
  record_decode_round(max_decode_us, max_pending, milliseconds(5), 1, 2);
  EXPECT_EQ(max_decode_us.load(), 5'000u);
  EXPECT_EQ(max_pending.load(), 2u);
}

}  // namespace
}  // namespace qb::viewer
