/*
 * Checks the rule that decides from the passing of time when to send a heartbeat, when to show a
 * delay and when to give the connection up. The state is a plain value and each call is handed its
 * instant, so the tests pass made-up times and never wait. Single steps are checked by direct
 * calls, longer silences by the drive helper.
 */
#include "main/liveness.h"

#include <gtest/gtest.h>

#include <vector>

namespace qb::main {
namespace {

using namespace std::chrono_literals;

// Drives the rule with 180 ms ticks from `from` until `until` (or until it reports lost) and
// records each heartbeat's number with the whole second at which it went out.
struct Trace {
  std::vector<std::pair<std::uint64_t, std::int64_t>> heartbeats;
  std::optional<std::int64_t> lost_at;
  std::optional<std::int64_t> delayed_at;
};

// Seconds are truncated, which hides the tick grid: the first tick past 20 s falls at 112 * 180 ms
// = 20.16 s and is recorded as 20. The caller's state is changed and keeps its values after the
// run.
Trace drive(Liveness& state, Clock::time_point origin, Clock::duration until) {
  Trace run;
  for (auto t = origin; t <= origin + until; t += 180ms) {
    const auto tick = liveness_tick(state, t);
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(t - origin).count();
    if (tick.heartbeat) run.heartbeats.emplace_back(*tick.heartbeat, second);
    // Only the first delayed tick is kept; later ones must not move the time.
    if (tick.delayed == true && !run.delayed_at) run.delayed_at = second;
    if (tick.lost) {
      run.lost_at = second;
      break;
    }
  }
  return run;
}

TEST(LivenessTest, NoJoinedWithinFortySecondsOfTheFirstTickIsLost) {
  Liveness state;
  const auto start = Clock::now();
  const Trace run = drive(state, start, 60s);
  EXPECT_TRUE(run.heartbeats.empty());
  EXPECT_EQ(run.lost_at, 40);
}

TEST(LivenessTest, SilentServerGetsTwoHeartbeatsThenIsLostAtForty) {
  Liveness state;
  const auto start = Clock::now();
  liveness_tick(state, start);
  liveness_joined(state, true, false, start);
  const Trace run = drive(state, start, 60s);
  ASSERT_EQ(run.heartbeats.size(), 2u);
  EXPECT_EQ(run.heartbeats[0], (std::pair<std::uint64_t, std::int64_t>{1, 20}));
  EXPECT_EQ(run.heartbeats[1], (std::pair<std::uint64_t, std::int64_t>{2, 30}));
  EXPECT_EQ(run.delayed_at, 30);
  EXPECT_EQ(run.lost_at, 40);
}

TEST(LivenessTest, OnlyTheLastNumberCountsAsAcknowledgement) {
  Liveness state;
  const auto start = Clock::now();
  liveness_joined(state, true, false, start);
  liveness_tick(state, start + 20s);  // heartbeat 1
  ASSERT_EQ(state.counter, 1u);
  liveness_acknowledged(state, 7, start + 21s);
  liveness_acknowledged(state, std::nullopt, start + 21s);
  // Joining set this time to start, so an unchanged value shows that both acknowledgements were
  // ignored.
  EXPECT_EQ(state.acknowledged, start) << "a wrong or malformed number does not count";
  liveness_acknowledged(state, 1, start + 22s);
  EXPECT_EQ(state.acknowledged, start + 22s);
  EXPECT_FALSE(state.pending.has_value());
  // Silence is counted afresh: no heartbeat before 20 s after the acknowledgement.
  EXPECT_FALSE(liveness_tick(state, start + 41s).heartbeat.has_value());
  // 22 s + 20 s = 42 s, while 41 s is only 19 s of silence. The number goes on to 2, so an
  // acknowledgement does not restart the counter.
  EXPECT_EQ(liveness_tick(state, start + 42s).heartbeat, 2u);
}

TEST(LivenessTest, DelayedTurnsOffAtTheFirstTickAfterAnAcknowledgement) {
  Liveness state;
  const auto start = Clock::now();
  liveness_joined(state, true, false, start);
  liveness_tick(state, start + 20s);
  liveness_tick(state, start + 30s);
  EXPECT_EQ(liveness_tick(state, start + 31s).delayed, true);
  liveness_acknowledged(state, state.counter, start + 32s);
  EXPECT_EQ(liveness_tick(state, start + 32s + 180ms).delayed, false);
}

TEST(LivenessTest, WithoutHeartbeatsOrOnTheBootPathSilenceNeverEndsTheConnection) {
  // The first pair has heartbeats off, the second has them on but is on the boot path. Five
  // minutes is far beyond the 40 s that end a silent connection otherwise.
  for (const auto& [heartbeat, boot] : {std::pair{false, false}, std::pair{true, true}}) {
    Liveness state;
    const auto start = Clock::now();
    liveness_tick(state, start);
    liveness_joined(state, heartbeat, boot, start);
    const Trace run = drive(state, start, 5min);
    EXPECT_TRUE(run.heartbeats.empty()) << heartbeat << boot;
    EXPECT_FALSE(run.lost_at.has_value()) << heartbeat << boot;
  }
}

}  // namespace
}  // namespace qb::main
