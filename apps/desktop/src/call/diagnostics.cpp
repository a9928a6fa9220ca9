/*
 * Turns growing video counters and ping replies into a short history of text lines. On a due call,
 * apply_measurement swaps the new counters in for the old, formats the differences and hands the
 * line to add_sample, which rebuilds the window text. Its outcome tells the caller to send a ping;
 * start_ping records the number and time, and a matching accept_pong stores the round trip that
 * the next line consumes. All state lives in the Diagnostics passed in, and there is no locking on
 * it here.
 */
#include "call/diagnostics.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

namespace qb::call {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kSeparator = "  ·  ";

// Whole milliseconds, truncated; a negative span (instants out of order) counts as 0.
std::uint64_t whole_millis(DiagnosticsClock::duration d) {
  // The cast drops the fraction, so 12.9 ms reads as 12.
  const auto ms = duration_cast<milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Whole seconds from `t` to `now`, truncated.
std::int64_t age_seconds(DiagnosticsClock::time_point t, DiagnosticsClock::time_point now) {
  return duration_cast<seconds>(now - t).count();
}

// Fixed-point text with `decimals` places, independent of the C locale.
std::string fixed(double value, int decimals) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // A value whose digits do not fit the 64-byte buffer makes to_chars report an error, and the
  // text falls back to "0".
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

// A counter that went backwards (a fresh reader after a reconnect) gives no difference rather
// than a wrapped one.
std::uint64_t grown(std::uint64_t now, std::uint64_t before) { return now > before ? now - before : 0; }

}  // namespace

// Clearing sampled_at makes the next measurement a baseline, so counters of a new connection are
// not compared with the old ones. last_counters and ping_n may keep their stale values: the first
// is overwritten before it is used again, and the second is ignored while ping_sent_at is empty.
void reset_after_removal(Diagnostics& diagnostics) {
  diagnostics.sampled_at.reset();
  diagnostics.rtt.reset();
  diagnostics.ping_sent_at.reset();
  diagnostics.path = kPathSearching;
}

// The four loads are separate, so the reader may advance between them and the sample is not one
// consistent instant.
CounterSample read_counters(const rtc::VideoCounters& counters) {
  return {counters.packets.load(), counters.lost_packets.load(), counters.decoded_frames.load(),
          counters.payload_bytes.load()};
}

std::string_view path_label(int path) {
  switch (path) {
    case kPathDirect:
      return "직접 연결";
    case kPathRelay:
      return "TURN 중계";
    default:
      return "경로 탐색 중";
  }
}

bool measurement_due(const Diagnostics& diagnostics, DiagnosticsClock::time_point now) {
  // Ages are cut to whole seconds before comparing: 1.999 s counts as 1 and is not yet due.
  return !diagnostics.sampled_at || age_seconds(*diagnostics.sampled_at, now) >= kMeasureInterval.count();
}

std::string diagnostics_line(int path, std::optional<DiagnosticsClock::duration> rtt,
                             const CounterSample& delta, std::chrono::duration<double> elapsed) {
  std::string line(path_label(path));
  line += kSeparator;
  line += rtt ? std::to_string(whole_millis(*rtt)) + " ms" : "측정 중";
  line += kSeparator;
  line += "손실 ";
  // Loss is a share of received plus lost packets: 190 received and 10 lost give 10 * 100 / 200 =
  // 5.0%. With neither, the dash below avoids dividing zero by zero.
  const double sent = static_cast<double>(delta.received_packets) + static_cast<double>(delta.lost_packets);
  line += sent > 0 ? fixed(static_cast<double>(delta.lost_packets) * 100.0 / sent, 1) + "%" : "—";
  line += kSeparator;
  const double secs = elapsed.count();
  const double fps = secs > 0 ? static_cast<double>(delta.decoded_frames) / secs : 0.0;
  // Bytes become megabits per second: 1,000,000 bytes over 2 s give 4.00. A zero or negative span
  // yields 0 instead of a division.
  const double mbps = secs > 0 ? static_cast<double>(delta.received_bytes) * 8.0 / secs / 1'000'000.0 : 0.0;
  line += fixed(fps, 1);
  line += " FPS";
  line += kSeparator;
  line += fixed(mbps, 2);
  line += " Mbps";
  return line;
}

void add_sample(Diagnostics& diagnostics, DiagnosticsClock::time_point now, std::string line) {
  auto& samples = diagnostics.samples;
  // Expiry runs only when a line is added, so old lines stay in place while no measurements come
  // in.
  std::erase_if(samples, [&](const auto& sample) { return age_seconds(sample.first, now) >= kSampleLifetime.count(); });
  samples.emplace_back(now, std::move(line));

  std::string text;
  // The whole text is rebuilt because every remaining line's age has changed since the last call.
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    if (!text.empty()) text += "\r\n";
    text += std::to_string(age_seconds(it->first, now));
    text += "초 전   ";
    text += it->second;
  }
  diagnostics.text = std::move(text);
}

MeasureOutcome apply_measurement(Diagnostics& diagnostics, DiagnosticsClock::time_point now, int path,
                                 const CounterSample& counters) {
  if (!measurement_due(diagnostics, now)) return {};
  diagnostics.path = path;

  // Both old values must be copied before the next lines overwrite them, since the differences and
  // the elapsed time are taken against them.
  const auto previous = diagnostics.sampled_at;
  const CounterSample last = diagnostics.last_counters;
  diagnostics.sampled_at = now;
  diagnostics.last_counters = counters;
  // The first measurement after the connection came up is only the baseline.
  if (!previous) return {};

  const CounterSample delta{grown(counters.received_packets, last.received_packets),
                            grown(counters.lost_packets, last.lost_packets),
                            grown(counters.decoded_frames, last.decoded_frames),
                            grown(counters.received_bytes, last.received_bytes)};
  const std::chrono::duration<double> elapsed = now - *previous;
  // The exchange empties the stored round trip, so one pong feeds one line; without a new pong the
  // next line shows that it is still measuring.
  MeasureOutcome outcome{true, std::exchange(diagnostics.rtt, std::nullopt)};
  add_sample(diagnostics, now, diagnostics_line(path, outcome.rtt, delta, elapsed));
  return outcome;
}

bool take_decode_busy(rtc::VideoCounters& counters) {
  // Both exchanges happen every time, so neither peak carries over to the next ping.
  const std::uint64_t decode_us = counters.max_decode_us.exchange(0);
  const std::uint64_t backlog = counters.max_backlog.exchange(0);
  // Both limits are strict: exactly 45000 microseconds with a backlog of 3 is not busy.
  return decode_us > kBusyDecodeMicros || backlog > kBusyBacklog;
}

std::string ping_message(std::uint64_t n, bool decode_busy, std::optional<DiagnosticsClock::duration> rtt) {
  // A default nlohmann object keeps its keys sorted, so "rttMs" lands before "type" in the text
  // although it is added last.
  nlohmann::json message{{"decodeBusy", decode_busy}, {"n", n}, {"type", "ping"}};
  message["rttMs"] = rtt ? nlohmann::json(whole_millis(*rtt)) : nlohmann::json(nullptr);
  return message.dump();
}

std::string start_ping(Diagnostics& diagnostics, std::uint64_t n, DiagnosticsClock::time_point now,
                       bool decode_busy, std::optional<DiagnosticsClock::duration> rtt) {
  // A new ping replaces the outstanding one, so a late pong for the earlier number no longer
  // matches in accept_pong.
  diagnostics.ping_n = n;
  diagnostics.ping_sent_at = now;
  return ping_message(n, decode_busy, rtt);
}

bool accept_pong(Diagnostics& diagnostics, std::uint64_t n, DiagnosticsClock::time_point now) {
  // The ping_sent_at test matters because ping_n starts at 0: a pong numbered 0 before any ping
  // would otherwise match and dereference an empty time.
  if (!diagnostics.ping_sent_at || n != diagnostics.ping_n) return false;
  diagnostics.rtt = now - *diagnostics.ping_sent_at;
  return true;
}

}  // namespace qb::call
