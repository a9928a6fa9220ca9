/*
 * Works out from instants alone when to send a heartbeat, report a delay or give the connection
 * up. liveness_tick reads the state that liveness_joined and liveness_acknowledged set. With no
 * answer after joining, heartbeats go out at 20 and 30 seconds of silence, the delay shows from
 * 30, and the connection is lost at 40.
 */
#include "main/liveness.h"

namespace qb::main {
namespace {

std::int64_t whole_seconds(Clock::time_point from, Clock::time_point to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

LivenessTick liveness_tick(Liveness& state, Clock::time_point now) {
  LivenessTick tick;
  // The wait for "joined" starts at the first tick.
  if (!state.joined && !state.acknowledged) state.acknowledged = now;
  if (state.joined && !state.acknowledged) {
    tick.delayed = false;  // a server without heartbeats is never counted as silent
    return tick;
  }
  const std::int64_t silent = whole_seconds(*state.acknowledged, now);
  if (silent >= 40) {
    tick.lost = true;
    return tick;
  }
  if (state.joined && silent >= 20 && (!state.pending || whole_seconds(*state.pending, now) >= 10)) {
    ++state.counter;
    tick.heartbeat = state.counter;
    state.pending = now;
  }
  tick.delayed = silent >= 30;
  return tick;
}

void liveness_joined(Liveness& state, bool heartbeat_true, bool boot_path, Clock::time_point now) {
  state.joined = true;
  if (heartbeat_true && !boot_path) {
    state.acknowledged = now;
  } else {
    state.acknowledged.reset();
  }
}

void liveness_acknowledged(Liveness& state, std::optional<std::uint64_t> n, Clock::time_point now) {
  // Only the answer to the newest heartbeat counts: once 2 is sent, a late answer to 1 changes
  // nothing.
  if (state.pending && n && *n == state.counter) {
    state.acknowledged = now;
    state.pending.reset();
  }
}

}  // namespace qb::main
