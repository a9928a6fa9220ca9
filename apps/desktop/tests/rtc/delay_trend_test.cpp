/*
 * Checks how a ping changes a DelayTrend, which holds a baseline round-trip time, a hold deadline
 * and a level. The table applies update_delay_trend once to a given state and compares the three
 * fields, and two further tests chain calls to show how the fields move over several pings. The
 * last test enters through apply_ping_to_delay_trend, which takes the same inputs from JSON. The
 * current time is an argument, so no test waits on a real clock.
 */
#include "rtc/delay_trend.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace qb::rtc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// A fixed instant, so that expected deadlines such as kNow + 4 s can be compared exactly.
const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(10);
// Already past at kNow: the table shows that a calm sample leaves even an expired hold in place,
// while a new jump replaces it.
const Clock::time_point kEarlierHold = kNow - seconds(1);

struct TrendCase {
  const char* name;
  DelayTrend before;
  bool decode_busy;
  bool rtt_valid;
  std::uint64_t rtt_ms;
  std::optional<std::uint64_t> baseline_after;
  std::optional<Clock::time_point> hold_after;
  std::uint8_t level_after;
};

class DelayTrendTable : public ::testing::TestWithParam<TrendCase> {};

TEST_P(DelayTrendTable, AppliesOnePing) {
  const TrendCase& c = GetParam();
  DelayTrend trend = c.before;
  update_delay_trend(trend, c.decode_busy, c.rtt_valid, c.rtt_ms, kNow);
  EXPECT_EQ(trend.delay_baseline, c.baseline_after);
  EXPECT_EQ(trend.hold_until, c.hold_after);
  EXPECT_EQ(trend.delay_level, c.level_after);
}

// A rise moves the baseline by at most 2, so from 100 a sample of 101 gives 101 but 165 gives 102;
// a fall to 40 is taken whole. The hold is armed from 66 above the old baseline: 166 arms it, 165
// does not. An RTT of 10000 or more, or one flagged invalid, leaves baseline and hold alone, yet
// the level still moves: up 2 when busy, down 1 when idle, kept within 0 to 6.
INSTANTIATE_TEST_SUITE_P(
    Pings, DelayTrendTable,
    ::testing::Values(
        TrendCase{"FirstSampleSetsBaseline", {}, false, true, 120, 120, std::nullopt, 0},
        TrendCase{"SixtyFiveAboveIsNoJump", {100, std::nullopt, 0}, false, true, 165, 102, std::nullopt, 0},
        TrendCase{"SixtySixAboveArmsHold", {100, std::nullopt, 0}, false, true, 166, 102, kNow + seconds(4), 0},
        TrendCase{"FallFollowedAtOnce", {100, std::nullopt, 0}, false, true, 40, 40, std::nullopt, 0},
        TrendCase{"SmallRiseFollowed", {100, std::nullopt, 0}, false, true, 101, 101, std::nullopt, 0},
        TrendCase{"LargestValidRtt", {100, std::nullopt, 0}, false, true, 9999, 102, kNow + seconds(4), 0},
        TrendCase{"NewJumpReplacesHold", {100, kEarlierHold, 0}, false, true, 400, 102, kNow + seconds(4), 0},
        TrendCase{"CalmSampleKeepsHold", {100, kEarlierHold, 0}, false, true, 100, 100, kEarlierHold, 0},
        TrendCase{"TenSecondsIgnored", {100, std::nullopt, 3}, false, true, 10000, 100, std::nullopt, 2},
        TrendCase{"TenSecondsIgnoredOnFirstSample", {}, true, true, 10000, std::nullopt, std::nullopt, 2},
        TrendCase{"InvalidRttIgnored", {100, std::nullopt, 1}, true, false, 500, 100, std::nullopt, 3},
        TrendCase{"BusyFromFiveCapsAtSix", {100, std::nullopt, 5}, true, false, 0, 100, std::nullopt, 6},
        TrendCase{"BusyAtSixStays", {std::nullopt, std::nullopt, 6}, true, false, 0, std::nullopt, std::nullopt, 6},
        TrendCase{"IdleAtZeroStays", {std::nullopt, std::nullopt, 0}, false, false, 0, std::nullopt, std::nullopt, 0},
        TrendCase{"IdleLowersByOne", {std::nullopt, std::nullopt, 4}, false, false, 0, std::nullopt, std::nullopt, 3},
        TrendCase{"BusyRaisesByTwo", {std::nullopt, std::nullopt, 0}, true, true, 50, 50, std::nullopt, 2}),
    [](const ::testing::TestParamInfo<TrendCase>& info) { return std::string(info.param.name); });

// Rising by 2 and falling by 1 makes the level quick to climb and slow to recover: 0, 2, 4, 6 over
// three busy pings, then 1 after five idle ones and 0 after the sixth.
TEST(DelayTrend, LevelNeedsTwoBusyPingsToReachFourAndSixIdleToFallFromSix) {
  DelayTrend trend;
  update_delay_trend(trend, true, false, 0, kNow);
  EXPECT_LT(trend.delay_level, 4);
  update_delay_trend(trend, true, false, 0, kNow);
  EXPECT_EQ(trend.delay_level, 4);
  update_delay_trend(trend, true, false, 0, kNow);
  ASSERT_EQ(trend.delay_level, 6);
  for (int i = 0; i < 5; ++i) update_delay_trend(trend, false, false, 0, kNow);
  EXPECT_EQ(trend.delay_level, 1);
  update_delay_trend(trend, false, false, 0, kNow);
  EXPECT_EQ(trend.delay_level, 0);
}

// The first sample sets 100, then ten samples of 150 add 2 each: 100 + 10 * 2 = 120.
TEST(DelayTrend, BaselineClimbsTwoPerSampleUnderASteadyHigherRtt) {
  DelayTrend trend;
  update_delay_trend(trend, false, true, 100, kNow);
  for (int i = 0; i < 10; ++i) update_delay_trend(trend, false, true, 150, kNow + seconds(i));
  EXPECT_EQ(trend.delay_baseline, 120u);
  // 150 never lies more than 65 above, so no hold was armed on the way.
  EXPECT_FALSE(trend.hold_until.has_value());
}

struct PingCase {
  const char* ping;
  bool applied;
  std::optional<std::uint64_t> baseline_after;  // from baseline 100
  std::uint8_t level_after;                     // from level 2
};

// A usable rttMs is optional: when it is absent, negative, fractional, text or 10000, the baseline
// stays at 100 but the level still moves. Without a boolean decodeBusy the call returns false and
// changes nothing, even if rttMs is a valid 50.
TEST(DelayTrend, PingMessagesUpdateOnlyWithABooleanDecodeBusy) {
  const PingCase cases[] = {
      {R"({"type":"ping","decodeBusy":true,"rttMs":50})", true, 50, 4},
      {R"({"type":"ping","decodeBusy":false,"rttMs":101})", true, 101, 1},
      {R"({"type":"ping","decodeBusy":false})", true, 100, 1},
      {R"({"type":"ping","decodeBusy":false,"rttMs":-5})", true, 100, 1},
      {R"({"type":"ping","decodeBusy":false,"rttMs":50.5})", true, 100, 1},
      {R"({"type":"ping","decodeBusy":false,"rttMs":"50"})", true, 100, 1},
      {R"({"type":"ping","decodeBusy":false,"rttMs":10000})", true, 100, 1},
      {R"({"type":"ping","rttMs":50})", false, 100, 2},
      {R"({"type":"ping","decodeBusy":1,"rttMs":50})", false, 100, 2},
      {R"({"type":"ping","decodeBusy":null,"rttMs":50})", false, 100, 2},
      {R"([true, 50])", false, 100, 2},
  };
  for (const PingCase& c : cases) {
    // Rebuilt for each message, so one case cannot shift the starting point of the next.
    DelayTrend trend{100, std::nullopt, 2};
    EXPECT_EQ(apply_ping_to_delay_trend(trend, nlohmann::json::parse(c.ping), kNow), c.applied) << c.ping;
    EXPECT_EQ(trend.delay_baseline, c.baseline_after) << c.ping;
    EXPECT_EQ(trend.delay_level, c.level_after) << c.ping;
    EXPECT_FALSE(trend.hold_until.has_value()) << c.ping;
  }
}

}  // namespace
}  // namespace qb::rtc
