// The signaling connection's liveness rule: how long the server may stay silent, and when a
// heartbeat goes out. Pure state over explicit instants, so the rhythm is testable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/runtime.h"

namespace qb::main {

struct Liveness {
  std::optional<Clock::time_point> acknowledged;  // silence is counted from here
  std::optional<Clock::time_point> pending;       // the last heartbeat, while unanswered
  std::uint64_t counter = 0;                      // "n" of the last heartbeat sent
  bool joined = false;
};

// What one tick of the rule asks for.
struct LivenessTick {
  bool lost = false;                        // the server has been silent too long
  std::optional<std::uint64_t> heartbeat;   // send {"n":n,"type":"heartbeat"}
  std::optional<bool> delayed;              // the session's signaling_delayed flag, when it changes
};

// One 180 ms tick at `now`.
LivenessTick liveness_tick(Liveness& state, Clock::time_point now);

// "joined" arrived; the server takes part in heartbeats when its "heartbeat" is literally true,
// except on the installed host's boot path, which checks its console side instead.
void liveness_joined(Liveness& state, bool heartbeat_true, bool boot_path, Clock::time_point now);

// A "heartbeat" acknowledgement with the number `n` (nullopt: not a non-negative integer).
void liveness_acknowledged(Liveness& state, std::optional<std::uint64_t> n, Clock::time_point now);

}  // namespace qb::main
