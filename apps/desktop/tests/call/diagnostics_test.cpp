/*
 * Covers the periodic connection measurement: counter readings become a text line, the lines form
 * a short history, and pings measure the round-trip time shown in the next line. A first
 * measurement sets a baseline, and later ones at least two seconds apart add a line and ask for a
 * ping. A matching pong stores its time in Diagnostics, where the next measurement picks it up and
 * clears it. Times are passed in as arguments, so no test waits on a real clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "call/diagnostics.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using Time = DiagnosticsClock::time_point;

// A fixed origin far from the clock's epoch, so instants before it stay meaningful.
const Time t0 = Time{} + 1000h;

// Rates need a difference between two readings, so the first call can only store counters, time
// and path. It adds no line and asks for no ping.
TEST(DiagnosticsTest, FirstMeasurementOnlySetsTheBaseline) {
  Diagnostics d;
  const CounterSample counters{100, 3, 30, 250'000};
  const MeasureOutcome first = apply_measurement(d, t0, kPathDirect, counters);
  EXPECT_FALSE(first.ping_due);
  EXPECT_FALSE(first.rtt);
  EXPECT_TRUE(d.samples.empty());
  EXPECT_EQ(d.text, "");
  EXPECT_EQ(d.sampled_at, t0);
  EXPECT_EQ(d.last_counters, counters);
  EXPECT_EQ(d.path, kPathDirect);
}

// The line comes from the differences: 97 packets received and 3 lost give 3 / 100 = 3.0%, 60
// frames over 2 s give 30.0 FPS, and 615,000 bytes * 8 / 2 s give 2.46 Mbps.
TEST(DiagnosticsTest, SecondMeasurementAddsALineAndAsksForAPing) {
  Diagnostics d;
  apply_measurement(d, t0, kPathDirect, {100, 0, 10, 1'000'000});
  const CounterSample now{197, 3, 70, 1'615'000};
  const MeasureOutcome second = apply_measurement(d, t0 + 2s, kPathDirect, now);
  EXPECT_TRUE(second.ping_due);
  EXPECT_FALSE(second.rtt);
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.samples[0].first, t0 + 2s);
  EXPECT_EQ(d.samples[0].second, "직접 연결  ·  측정 중  ·  손실 3.0%  ·  30.0 FPS  ·  2.46 Mbps");
  EXPECT_EQ(d.text, "0초 전   직접 연결  ·  측정 중  ·  손실 3.0%  ·  30.0 FPS  ·  2.46 Mbps");
  EXPECT_EQ(d.sampled_at, t0 + 2s);
  EXPECT_EQ(d.last_counters, now);
}

TEST(DiagnosticsTest, UnderTwoWholeSecondsNothingHappens) {
  Diagnostics d;
  apply_measurement(d, t0, kPathDirect, {10, 0, 1, 100});
  // Set by hand to show that a call made too early does not use up a waiting round-trip time.
  d.rtt = 15ms;

  // One millisecond short of the interval. The early call must leave the baseline alone, or
  // frequent callers would keep moving it and no line would ever be added.
  EXPECT_FALSE(measurement_due(d, t0 + 1999ms));
  const MeasureOutcome early = apply_measurement(d, t0 + 1999ms, kPathRelay, {50, 5, 9, 900});
  EXPECT_FALSE(early.ping_due);
  EXPECT_EQ(d.sampled_at, t0);
  EXPECT_EQ(d.last_counters, (CounterSample{10, 0, 1, 100}));
  EXPECT_EQ(d.path, kPathDirect);  // the skipped call's path is not taken either
  EXPECT_EQ(d.rtt, 15ms);
  EXPECT_TRUE(d.samples.empty());

  EXPECT_TRUE(measurement_due(d, t0 + 2s));
  EXPECT_TRUE(apply_measurement(d, t0 + 2s, kPathRelay, {50, 5, 9, 900}).ping_due);
  EXPECT_EQ(d.path, kPathRelay);
}

// Without an earlier sample there is no interval to wait for, so even the clock's own epoch counts
// as due.
TEST(DiagnosticsTest, NoMeasurementYetIsAlwaysDue) {
  Diagnostics d;
  EXPECT_TRUE(measurement_due(d, t0));
  EXPECT_TRUE(measurement_due(d, Time{}));
}

struct LineCase {
  const char* name;
  int path;
  std::optional<DiagnosticsClock::duration> rtt;
  // Differences between two readings, not running totals.
  CounterSample delta;
  std::chrono::duration<double> elapsed;
  const char* line;
};

// Loss is lost / (received + lost), so 3 received and 1 lost give 25.0%; with neither there is
// nothing to divide by and a dash is shown. Rates use the real elapsed time: 312,500 bytes * 8 /
// 2.5 s is 1.00 Mbps. Round-trip times are cut to whole milliseconds, not rounded, and an unknown
// path kind reads as still searching.
TEST(DiagnosticsTest, LineTexts) {
  const LineCase cases[] = {
      {"no packets", kPathDirect, std::nullopt, {0, 0, 0, 0}, 2s, "직접 연결  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps"},
      {"3 of 100 lost", kPathDirect, std::nullopt, {97, 3, 60, 0}, 2s, "직접 연결  ·  측정 중  ·  손실 3.0%  ·  30.0 FPS  ·  0.00 Mbps"},
      {"all lost", kPathDirect, std::nullopt, {0, 8, 0, 0}, 2s, "직접 연결  ·  측정 중  ·  손실 100.0%  ·  0.0 FPS  ·  0.00 Mbps"},
      {"relay", kPathRelay, 42ms, {1000, 0, 58, 500'000}, 2s, "TURN 중계  ·  42 ms  ·  손실 0.0%  ·  29.0 FPS  ·  2.00 Mbps"},
      {"searching", kPathSearching, std::nullopt, {1, 0, 0, 0}, 2s, "경로 탐색 중  ·  측정 중  ·  손실 0.0%  ·  0.0 FPS  ·  0.00 Mbps"},
      {"unknown path kind", 7, std::nullopt, {0, 0, 0, 0}, 2s, "경로 탐색 중  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps"},
      {"rtt truncated", kPathDirect, 12'999us, {0, 0, 0, 0}, 2s, "직접 연결  ·  12 ms  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps"},
      {"rtt under a millisecond", kPathDirect, 999us, {0, 0, 0, 0}, 2s, "직접 연결  ·  0 ms  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps"},
      {"fractional elapsed", kPathDirect, std::nullopt, {3, 1, 25, 312'500}, 2.5s, "직접 연결  ·  측정 중  ·  손실 25.0%  ·  10.0 FPS  ·  1.00 Mbps"},
      {"one decimal of loss", kPathDirect, std::nullopt, {2, 1, 7, 1}, 3s, "직접 연결  ·  측정 중  ·  손실 33.3%  ·  2.3 FPS  ·  0.00 Mbps"},
      {"high bit rate", kPathDirect, 1500ms, {1, 0, 121, 12'345'678}, 2s, "직접 연결  ·  1500 ms  ·  손실 0.0%  ·  60.5 FPS  ·  49.38 Mbps"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(diagnostics_line(c.path, c.rtt, c.delta, c.elapsed), c.line) << c.name;
  }
}

// A round-trip time travels from accept_pong to the stored value, then through the next
// measurement into both its line and its result, which the caller hands to start_ping. It is used
// once, so an unanswered ping shows as "측정 중" rather than repeating an old time. 37,800 us appears
// as 37 ms.
TEST(DiagnosticsTest, PongTimeIsShownOnceAndCarriedByThePing) {
  Diagnostics d;
  apply_measurement(d, t0, kPathDirect, {});
  ASSERT_TRUE(apply_measurement(d, t0 + 2s, kPathDirect, {}).ping_due);
  const std::string first_ping = start_ping(d, 7, t0 + 2s, false, std::nullopt);
  EXPECT_EQ(first_ping, R"({"decodeBusy":false,"n":7,"rttMs":null,"type":"ping"})");
  EXPECT_EQ(d.ping_n, 7u);
  EXPECT_EQ(d.ping_sent_at, t0 + 2s);

  ASSERT_TRUE(accept_pong(d, 7, t0 + 2s + 37800us));
  EXPECT_EQ(d.rtt, 37800us);

  const MeasureOutcome with_rtt = apply_measurement(d, t0 + 4s, kPathDirect, {});
  ASSERT_TRUE(with_rtt.ping_due);
  EXPECT_EQ(with_rtt.rtt, 37800us);
  EXPECT_FALSE(d.rtt);  // taken by the line
  EXPECT_EQ(d.samples.back().second, "직접 연결  ·  37 ms  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps");
  EXPECT_EQ(start_ping(d, 8, t0 + 4s, false, with_rtt.rtt),
            R"({"decodeBusy":false,"n":8,"rttMs":37,"type":"ping"})");

  // No pong for ping 8: the next line has no round-trip time.
  const MeasureOutcome without = apply_measurement(d, t0 + 6s, kPathDirect, {});
  EXPECT_FALSE(without.rtt);
  EXPECT_EQ(d.samples.back().second, "직접 연결  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps");
}

TEST(DiagnosticsTest, PongsThatDoNotAnswerTheOutstandingPingAreIgnored) {
  Diagnostics d;
  // The number alone would match the initial ping_n, so the missing send time is what rejects this
  // pong.
  EXPECT_FALSE(accept_pong(d, 0, t0));  // nothing sent yet, even though ping_n is 0
  start_ping(d, 5, t0, false, std::nullopt);
  EXPECT_FALSE(accept_pong(d, 4, t0 + 10ms));
  EXPECT_FALSE(accept_pong(d, 6, t0 + 10ms));
  EXPECT_FALSE(d.rtt);
  reset_after_removal(d);
  // The reset clears the send time but keeps the number, so a late pong for ping 5 no longer
  // counts.
  EXPECT_FALSE(accept_pong(d, 5, t0 + 10ms));
  EXPECT_FALSE(d.rtt);
}

struct BusyCase {
  std::uint64_t max_decode_us;
  std::uint64_t max_backlog;
  bool busy;
};

// Busy means a decode longer than 45,000 us or a backlog of at least 4; exactly 45,000 us with 3
// pending is still fine. Reading sets both maxima back to zero whatever the answer.
TEST(DiagnosticsTest, DecodeBusyThresholds) {
  const BusyCase cases[] = {
      {0, 0, false},     {46'000, 0, true},  {45'000, 0, false}, {45'001, 0, true},
      {0, 4, true},      {0, 3, false},      {45'000, 3, false}, {std::numeric_limits<std::uint64_t>::max(), 0, true},
  };
  for (const BusyCase& c : cases) {
    rtc::VideoCounters counters;
    counters.max_decode_us = c.max_decode_us;
    counters.max_backlog = c.max_backlog;
    EXPECT_EQ(take_decode_busy(counters), c.busy) << c.max_decode_us << " us, " << c.max_backlog << " pending";
    EXPECT_EQ(counters.max_decode_us.load(), 0u);
    EXPECT_EQ(counters.max_backlog.load(), 0u);
  }
}

// Since the read clears the maxima, one slow decode is reported once and the next ping starts
// afresh. The backlog of 2 would not count as busy by itself.
TEST(DiagnosticsTest, ASlowDecodeIsReportedByExactlyOnePing) {
  rtc::VideoCounters counters;
  counters.max_decode_us = 46'000;
  counters.max_backlog = 2;
  EXPECT_TRUE(take_decode_busy(counters));
  EXPECT_FALSE(take_decode_busy(counters));
  counters.max_decode_us = 50'000;  // another slow decode between two pings
  EXPECT_TRUE(take_decode_busy(counters));
}

// An unknown round-trip time is written as null, which stays distinct from a measured 0. The
// number keeps the full unsigned 64-bit range, and keys come out in alphabetical order, so the
// strings can be compared exactly.
TEST(DiagnosticsTest, PingMessages) {
  EXPECT_EQ(ping_message(1, true, std::nullopt), R"({"decodeBusy":true,"n":1,"rttMs":null,"type":"ping"})");
  EXPECT_EQ(ping_message(2, false, 1999999us), R"({"decodeBusy":false,"n":2,"rttMs":1999,"type":"ping"})");
  EXPECT_EQ(ping_message(3, false, 0ns), R"({"decodeBusy":false,"n":3,"rttMs":0,"type":"ping"})");
  EXPECT_EQ(ping_message(std::numeric_limits<std::uint64_t>::max(), false, 90s),
            R"({"decodeBusy":false,"n":18446744073709551615,"rttMs":90000,"type":"ping"})");
}

// Ages are cut to whole seconds and recomputed for every line when a sample is added: at 4.5 s,
// "b" from 2 s is 2.5 s old and reads 2.
TEST(DiagnosticsTest, HistoryKeepsThirtySecondsNewestFirst) {
  Diagnostics d;
  add_sample(d, t0, "a");
  add_sample(d, t0 + 2s, "b");
  add_sample(d, t0 + 4500ms, "c");
  EXPECT_EQ(d.text, "0초 전   c\r\n2초 전   b\r\n4초 전   a");

  // At t0 + 30 s "a" is exactly 30 whole seconds old and leaves; "b" is 28 and stays.
  add_sample(d, t0 + 30s, "d");
  ASSERT_EQ(d.samples.size(), 3u);
  // Samples are stored oldest first, while the text lists them newest first.
  EXPECT_EQ(d.samples.front().second, "b");
  EXPECT_EQ(d.text, "0초 전   d\r\n25초 전   c\r\n28초 전   b");

  // 29.9 s is still under 30 whole seconds.
  add_sample(d, t0 + 4500ms + 29900ms, "e");
  EXPECT_EQ(d.text, "0초 전   e\r\n4초 전   d\r\n29초 전   c");

  // A long gap empties the history down to the new line.
  add_sample(d, t0 + 5min, "f");
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_EQ(d.text, "0초 전   f");
}

TEST(DiagnosticsTest, MeasurementsEveryTwoSecondsKeepFifteenLines) {
  Diagnostics d;
  apply_measurement(d, t0, kPathDirect, {});
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(apply_measurement(d, t0 + i * 2s, kPathDirect, {}).ping_due) << i;
  }
  ASSERT_EQ(d.samples.size(), 15u);
  // The last measurement is at 80 s. The one at 52 s is 28 s old and the one at 50 s has reached
  // 30, which leaves the 15 samples from 52 to 80 s.
  EXPECT_EQ(d.samples.front().first, t0 + 52s);
  EXPECT_EQ(d.text.substr(0, d.text.find("\r\n")), "0초 전   직접 연결  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps");
  EXPECT_EQ(d.text.substr(d.text.rfind("\r\n") + 2), "28초 전   직접 연결  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps");
}

// After a removal the next connection must not be compared with the old counters or take over the
// old round-trip time. The ping number and the lines already shown survive.
TEST(DiagnosticsTest, RemovalForgetsTheMeasurementButKeepsTheHistory) {
  Diagnostics d;
  apply_measurement(d, t0, kPathRelay, {10, 0, 0, 0});
  apply_measurement(d, t0 + 2s, kPathRelay, {20, 0, 0, 0});
  start_ping(d, 3, t0 + 2s, false, std::nullopt);
  accept_pong(d, 3, t0 + 2s + 20ms);
  const std::string text = d.text;

  reset_after_removal(d);
  EXPECT_FALSE(d.sampled_at);
  EXPECT_FALSE(d.rtt);
  EXPECT_FALSE(d.ping_sent_at);
  EXPECT_EQ(d.path, kPathSearching);
  EXPECT_EQ(d.ping_n, 3u);
  EXPECT_EQ(d.text, text);

  // Back up: the first measurement is a baseline again, even only a moment later.
  EXPECT_FALSE(apply_measurement(d, t0 + 2500ms, kPathDirect, {0, 0, 0, 0}).ping_due);
  EXPECT_EQ(d.path, kPathDirect);
  EXPECT_EQ(d.samples.size(), 1u);
}

// Counters that restart would make an unsigned subtraction wrap to a huge value. They count as no
// change instead, and the lower readings become the new baseline.
TEST(DiagnosticsTest, CountersThatGoBackwardsGiveNoDifference) {
  Diagnostics d;
  apply_measurement(d, t0, kPathDirect, {500, 10, 100, 1'000'000});
  apply_measurement(d, t0 + 2s, kPathDirect, {5, 0, 1, 10});
  EXPECT_EQ(d.samples.back().second, "직접 연결  ·  측정 중  ·  손실 —  ·  0.0 FPS  ·  0.00 Mbps");
  EXPECT_EQ(d.last_counters, (CounterSample{5, 0, 1, 10}));
}

// Totals are read without side effects, so differences stay correct however often they are read.
// The two maxima are left for take_decode_busy, which clears them.
TEST(DiagnosticsTest, CountersAreReadWithoutResetting) {
  rtc::VideoCounters counters;
  counters.packets = 11;
  counters.lost_packets = 22;
  counters.decoded_frames = 33;
  counters.payload_bytes = 44;
  counters.max_decode_us = 55;
  counters.max_backlog = 66;
  EXPECT_EQ(read_counters(counters), (CounterSample{11, 22, 33, 44}));
  EXPECT_EQ(read_counters(counters), (CounterSample{11, 22, 33, 44}));
  EXPECT_EQ(counters.max_decode_us.load(), 55u);
  EXPECT_EQ(counters.max_backlog.load(), 66u);
}

TEST(DiagnosticsTest, PathLabels) {
  EXPECT_EQ(path_label(kPathSearching), "경로 탐색 중");
  EXPECT_EQ(path_label(kPathDirect), "직접 연결");
  EXPECT_EQ(path_label(kPathRelay), "TURN 중계");
}

}  // namespace
}  // namespace qb::call
