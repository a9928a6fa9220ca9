// The operator's connection diagnostics: a line every 2 seconds with the connection path, the
// round-trip time, packet loss, frame rate and bit rate, a 30-second history of those lines for the
// window, and the ping that follows each line.
//
// Everything here is plain state and text work over chosen instants; the session supplies the
// current time, the connection's path and the video counters, and sends the ping itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtc/video_frames.h"

namespace qb::call {

using DiagnosticsClock = std::chrono::steady_clock;

// Connection path kinds.
inline constexpr int kPathSearching = 0;  // no candidate pair selected yet
inline constexpr int kPathDirect = 1;
inline constexpr int kPathRelay = 2;  // the local or the remote candidate is a TURN relay

// A measurement happens at the first call at least this long after the previous one.
inline constexpr std::chrono::seconds kMeasureInterval{2};
// Lines this many whole seconds old or older leave the history.
inline constexpr std::chrono::seconds kSampleLifetime{30};
// Above these the operator's decoder counts as overloaded.
inline constexpr std::uint64_t kBusyDecodeMicros = 45000;
inline constexpr std::uint64_t kBusyBacklog = 3;

// The four counters of the video reader and viewer that only grow.
struct CounterSample {
  std::uint64_t received_packets = 0;
  std::uint64_t lost_packets = 0;
  std::uint64_t decoded_frames = 0;
  std::uint64_t received_bytes = 0;

  bool operator==(const CounterSample&) const = default;
};

// The operator's measurement record for its connection to the host.
struct Diagnostics {
  // (time, line) in arrival order.
  std::vector<std::pair<DiagnosticsClock::time_point, std::string>> samples;
  // The lines of `samples` as the window shows them, newest first.
  std::string text;
  std::optional<DiagnosticsClock::time_point> sampled_at;
  CounterSample last_counters;
  // Set by a matching pong, taken by the next line.
  std::optional<DiagnosticsClock::duration> rtt;
  std::uint64_t ping_n = 0;
  std::optional<DiagnosticsClock::time_point> ping_sent_at;
  int path = kPathSearching;
};

// What one call of `apply_measurement` asks of the session.
struct MeasureOutcome {
  // A line was added: send the ping now.
  bool ping_due = false;
  // The round-trip time the line showed, for the ping's "rttMs"; none when no pong had come.
  std::optional<DiagnosticsClock::duration> rtt;
};

// Forgets the running measurement when the host's entry is removed or its connection is no
// longer connected: no baseline, no round-trip time, no outstanding ping, path 0. The history
// lines stay until they age out.
void reset_after_removal(Diagnostics& diagnostics);

// Reads the four growing counters (plain atomic loads; nothing is reset).
CounterSample read_counters(const rtc::VideoCounters& counters);

// "경로 탐색 중", "직접 연결" or "TURN 중계"; an unknown kind reads as still searching.
std::string_view path_label(int path);

// True when a measurement is due at `now`: none was taken yet, or the last one is at least
// 2 whole seconds old. Checked before the costly candidate-pair query.
bool measurement_due(const Diagnostics& diagnostics, DiagnosticsClock::time_point now);

// One diagnostics line from the counter differences over `elapsed` and the round-trip time taken
// for it (none: "측정 중").
std::string diagnostics_line(int path, std::optional<DiagnosticsClock::duration> rtt,
                             const CounterSample& delta, std::chrono::duration<double> elapsed);

// Adds `line` at `now` to the history, dropping lines 30 or more whole seconds old, and rebuilds
// `text`: newest first, "<age>초 전", three blanks and the line, joined by CRLF.
void add_sample(Diagnostics& diagnostics, DiagnosticsClock::time_point now, std::string line);

// One measurement at `now` with the connection's `path` and the current `counters`: does nothing
// while the last one is under 2 whole seconds old; the first one only sets the baseline; a later
// one takes the round-trip time, builds the line and adds it to the history. `path` is stored in
// every measurement that is not skipped.
MeasureOutcome apply_measurement(Diagnostics& diagnostics, DiagnosticsClock::time_point now, int path,
                                 const CounterSample& counters);

// Takes both maxima of the viewer (each exchanged for 0, so a peak is reported by exactly one
// ping) and tells whether the decoder was overloaded since the previous ping.
bool take_decode_busy(rtc::VideoCounters& counters);

// The ping text: {"decodeBusy":..,"n":..,"rttMs":.. or null,"type":"ping"}, "rttMs" in whole
// milliseconds, truncated.
std::string ping_message(std::uint64_t n, bool decode_busy, std::optional<DiagnosticsClock::duration> rtt);

// Records a ping numbered `n` sent at `now` and returns its text.
std::string start_ping(Diagnostics& diagnostics, std::uint64_t n, DiagnosticsClock::time_point now,
                       bool decode_busy, std::optional<DiagnosticsClock::duration> rtt);

// A pong numbered `n` arrived at `now`: when it answers the outstanding ping, the round-trip time
// is set and true returned; a pong for an older or unknown number changes nothing.
bool accept_pong(Diagnostics& diagnostics, std::uint64_t n, DiagnosticsClock::time_point now);

}  // namespace qb::call
