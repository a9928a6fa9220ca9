#include "base/error.h"
#include "call/messages.h"
#include "call/file_clipboard_session.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {

using namespace std::chrono_literals;

Task<> send_clipboard_setting(Session& s) {
  if (s.console_host || s.remote_console) co_return;
  const bool one_step = s.window_session && !s.fixture;
  for (auto& [id, peer] : s.participants) {
    if (peer.clipboard_setting_sent || !peer.link || !peer.link->input_channel) continue;
    try {
      co_await send_channel_text(peer.link->input_channel, msg::clipboard_setting(!s.clipboard_off, one_step));
      peer.clipboard_setting_sent = true;
    } catch (const Error&) {
      // Tried again on the next tick.
    }
  }
}

// Notes broken connections; the host renegotiates one with an ICE restart, at most every 12 s
// per participant and never while an offer or answer is in progress. This stack cannot roll a
// local offer back, so a re-offer whose answer never comes (its gathering timed out, the full
// signaling queue dropped it, the answer was lost) would leave the connection waiting for good:
// past the answer limit the participant's connection is rebuilt, as the relay retry does, and
// the ids rebuilt are returned.
std::vector<std::string> watch_connections(Session& s, Clock::time_point now, const Executor& executor) {
  bool broken = false;
  std::vector<std::string> rebuild;
  for (auto& [id, peer] : s.participants) {
    if (!peer.link || !peer.link->connection) continue;
    PeerLink& link = *peer.link;
    const rtc::PeerState state = link.connection->state();
    if (state == rtc::PeerState::connected) {
      link.connecting = false;
      continue;
    }
    // A restarted ICE agent may read "connecting" while it waits for the answer.
    if (s.is_host && link.reoffer_sent && !link.connection->signaling_stable() &&
        now - *link.reoffer_sent > kReofferAnswerLimit) {
      rebuild.push_back(id);
      continue;
    }
    if (state != rtc::PeerState::disconnected && state != rtc::PeerState::failed) continue;
    broken = true;
    if (!s.is_host || link.connecting) continue;
    if (peer.recovered_at && now - *peer.recovered_at <= 12s) continue;
    if (!link.connection->signaling_stable()) continue;
    peer.recovered_at = now;
    link.reoffer_sent = now;
    link.recovery = OwnedTask(spawn_task(executor, send_local_description(id, link.connection, s.signaling)));
  }
  s.reconnecting = broken;
  for (const std::string& id : rebuild) {
    remove_peer(s, id);
    s.participants.at(id).relay_retry = true;
  }
  return rebuild;
}

Task<> measure_connection(Session& s) {
  PeerLink* link = first_link(s);
  if (link == nullptr || !link->input_channel || !link->connection) co_return;
  PeerLink& host = *link;
  Diagnostics& d = s.diagnostics;
  if (host.connection->state() != rtc::PeerState::connected) {
    reset_after_removal(d);
    co_return;
  }
  const auto now = s.now();
  if (!measurement_due(d, now)) co_return;
  const int path = static_cast<int>(host.connection->path());
  const MeasureOutcome outcome = apply_measurement(d, now, path, read_counters(*s.video_counters));
  if (!outcome.ping_due) co_return;
  if (s.console_diagnostics) print_line(s, "DIAG " + d.samples.back().second);
  ++s.round;
  const bool busy = take_decode_busy(*s.video_counters);
  try {
    co_await send_channel_text(host.input_channel, start_ping(d, s.round, now, busy, outcome.rtt));
  } catch (const Error&) {
    // The next measurement sends the next number.
  }
}

Task<> run_session_tick(Session& s) {
  co_await send_clipboard_setting(s);
  co_await run_support_channel(s);
  const auto now = s.now();
  // Ask again for ICE servers once a refusal's delay has passed.
  if (any_participant(s, &Participant::ready) && s.ice_retry_at && *s.ice_retry_at <= now) {
    if (s.signaling.try_send(msg::ice_request()) == SendStatus::Ok) {
      s.ice_requested = true;
      s.ice_retry_at = now + 20s;
    }
  }
  co_await run_file_clipboard_tick(s);
  if (!watch_connections(s, now, co_await asio::this_coro::executor).empty()) co_await connect_ready_peers(s);
  if (!s.is_host && (s.window_session || s.console_diagnostics)) co_await measure_connection(s);
  if (s.is_host) {
    co_await send_host_text_clipboard(s);
  } else {
    rebaseline_operator_clipboard(s);
  }
}


}  // namespace qb::call
