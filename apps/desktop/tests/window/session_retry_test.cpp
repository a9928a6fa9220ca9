/*
 * Drives SessionRetry through scripted connection ends on a simulated clock, so long waits cost no
 * real time and a limit can be hit to the nanosecond. FakeSession's attempt moves the clock, asks
 * after_attempt for a decision, records its text and, on a retry, waits out the delay and calls
 * after_wait. The retry object carries state between attempts, so the order of the ends matters. A
 * host retries with growing waits, an operator at a fixed pace within a 40-second window.
 */
#include "window/session_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb::window {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session whose connections end as scripted, and a clock that only moves by the waits taken
// and the attempts' own durations: it runs the task's pass loop and records what it published.
struct FakeSession {
  explicit FakeSession(bool hosting) : retry(hosting) {}

  SessionRetry retry;
  Clock::time_point now{};
  std::vector<std::string> published;
  std::vector<std::chrono::seconds> waits;
  std::optional<std::string> next_target;

  // One attempt that lasts `duration`, then the decision; a retry waits its delay.
  bool attempt(AttemptEnd end, Clock::duration duration = 0s) {
    // The duration is added before the end is stamped, because the retry window is measured at the
    // moment an attempt ends.
    now += duration;
    end.now = now;
    const RetryDecision d = retry.after_attempt(end);
    // Recorded before the retry check, so published.back() also holds the text of a final end. A
    // final end adds no wait.
    published.push_back(d.text);
    if (!d.retry) return false;
    // A decision without a target leaves the earlier one in place.
    if (d.target) next_target = d.target;
    waits.push_back(d.delay);
    now += d.delay;
    retry.after_wait();
    return true;
  }
};

// The defaults describe an unstopped end with no target and an empty code. The end time is filled
// in later by attempt.
AttemptEnd ended(AttemptError error, std::string text, std::optional<std::string> target = std::nullopt,
                 bool code_empty = true, bool stopped = false) {
  AttemptEnd end;
  end.error = error;
  end.error_text = std::move(text);
  end.reconnect_target = std::move(target);
  end.code_empty = code_empty;
  end.stopped = stopped;
  return end;
}

AttemptEnd lost(std::optional<std::string> target = std::nullopt, bool viewing = false) {
  // code_empty is false here, which shows that a lost network is retried even in the state that
  // makes AttemptError::other final.
  AttemptEnd end = ended(AttemptError::network_lost, "연결 서버와의 통신이 끊겼습니다.", std::move(target), false);
  end.any_viewing = viewing;
  return end;
}

// The wait doubles from 5 s up to a ceiling: 5, 10, 20, 40, then 80 cut to 60. An empty error text
// is replaced by a standard sentence, a given one is kept, and the wait is appended to either.
// operator_unavailable, which is final for an operator, only costs the host another wait; the
// stopped flag ends it.
TEST(SessionRetry, HostRetriesForeverWithDoublingWaits) {
  FakeSession host(true);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(host.attempt(ended(AttemptError::none, "")));
  EXPECT_EQ(host.waits, (std::vector<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s, 60s}));
  EXPECT_EQ(host.published.front(), "서버 연결이 끊겼습니다. 5초 후 다시 연결합니다.");
  EXPECT_FALSE(host.next_target) << "the host keeps its options";
  ASSERT_TRUE(host.attempt(ended(AttemptError::operator_unavailable, "x")));
  EXPECT_EQ(host.published.back(), "x 60초 후 다시 연결합니다.");
  EXPECT_FALSE(host.attempt(ended(AttemptError::none, "", std::nullopt, true, true)));
  EXPECT_EQ(host.published.back(), "지원이 종료되었습니다.");
}

// The first attempt ends at 30 s and opens the window there. A later round is 3 s of waiting plus
// 2 s of attempt, so ends fall at 35, 40 and on to 70 s, the last one allowed; the end at 75 s is
// final. These later ends carry no target, because the open window is enough to continue.
TEST(SessionRetry, OperatorRetriesEveryThreeSecondsWithinItsWindow) {
  FakeSession op(false);
  const std::string target = "D-00112233445566778899aabb";
  ASSERT_TRUE(op.attempt(lost(target, true), 30s));
  EXPECT_EQ(op.published.back(), "연결 서버와의 통신이 끊겼습니다. 3초 후 다시 연결합니다.");
  EXPECT_EQ(op.next_target, target);
  // Attempts that fail at once, without a viewer: the window started at the first failure.
  int retries = 0;
  while (op.attempt(lost(), 2s)) ++retries;
  EXPECT_EQ(op.published.back(), "연결 서버와의 통신이 끊겼습니다.");
  EXPECT_EQ(retries, 8) << "5 s per round: the eighth end is exactly 40 s into the window, the ninth past it";
  for (std::chrono::seconds w : op.waits) EXPECT_EQ(w, 3s);
}

TEST(SessionRetry, OperatorWindowBoundaryAndRestart) {
  for (const auto& [elapsed, retries] : {std::pair{40s, true}}) {
    FakeSession op(false);
    ASSERT_TRUE(op.attempt(lost("12345678")));
    // 3 s of waiting are counted already; the next attempt ends exactly at the window's end.
    EXPECT_EQ(op.attempt(lost(), elapsed - 3s), retries);
  }
  FakeSession late(false);
  ASSERT_TRUE(late.attempt(lost("12345678")));
  EXPECT_FALSE(late.attempt(lost(), 37s + 1ns)) << "40 s and 1 ns ends it";

  FakeSession viewing(false);
  ASSERT_TRUE(viewing.attempt(lost("12345678")));
  ASSERT_TRUE(viewing.attempt(lost(std::nullopt, true), 35s)) << "a viewer restarts the window";
  // The viewer's attempt ended at 3 + 35 = 38 s and opened a new window there. This one ends at 38
  // + 3 + 30 = 71 s, which is 33 s into the new window but would be past the first.
  EXPECT_TRUE(viewing.attempt(lost(), 30s));
}

// An operator's window opens on a lost network with a target; without a target, or with another
// kind of error first, the end is final. While it runs, another error is retried if the code is
// empty and final if it is not. An expired account or an end without an error is final despite a
// target, and stopping overrides an open window.
TEST(SessionRetry, OperatorEnds) {
  struct Case {
    const char* what;
    std::vector<AttemptEnd> ends;
    std::string last_text;
    bool last_retry;
  };
  const Case cases[] = {
      {"account expired",
       {ended(AttemptError::operator_unavailable, "상담원 인증이 만료되었습니다.", "12345678")},
       "상담원 인증이 만료되었습니다.", false},
      {"ended without an error", {ended(AttemptError::none, "", "12345678")}, "지원이 종료되었습니다.", false},
      {"network lost without a target", {lost()}, "연결 서버와의 통신이 끊겼습니다.", false},
      {"another error before any window", {ended(AttemptError::other, "e", "12345678")},
       "e", false},
      {"another error with no code while the window runs",
       {lost("12345678"), ended(AttemptError::other, "e")},
       "e 3초 후 다시 연결합니다.", true},
      {"another error with a code while the window runs",
       {lost("12345678"), ended(AttemptError::other, "e", std::nullopt, false)}, "e", false},
      {"stopped", {lost("12345678"), ended(AttemptError::network_lost, "n", std::nullopt, false, true)}, "n", false},
  };
  for (const Case& c : cases) {
    FakeSession op(false);
    bool retried = false;
    // The ends share one retry object, since an earlier one may open the window; only the last
    // outcome is compared.
    for (const AttemptEnd& end : c.ends) retried = op.attempt(end);
    EXPECT_EQ(op.published.back(), c.last_text) << c.what;
    EXPECT_EQ(retried, c.last_retry) << c.what;
  }
}

}  // namespace
}  // namespace qb::window
