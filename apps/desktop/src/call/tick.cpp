#include "base/error.h"
#include "call/messages.h"
#include "call/session_internal.h"

namespace qb::call {

using namespace std::chrono_literals;

Task<> send_clipboard_setting(Session& s) {
  if (s.console_host || s.remote_console) co_return;
  const bool one_step = s.window_session && !s.fixture;
  std::vector<std::pair<std::string, ChannelHandle>> pending;
  for (const auto& [id, participant] : s.participants) {
    if (!s.clipboard_setting_sent.contains(id) && participant.input_channel) pending.emplace_back(id, participant.input_channel);
  }
  for (auto& [id, channel] : pending) {
    try {
      co_await send_channel_text(channel, msg::clipboard_setting(!s.clipboard_off, one_step));
      s.clipboard_setting_sent.insert(id);
    } catch (const Error&) {
      // Tried again on the next tick.
    }
  }
}

Task<> run_session_tick(Session& s) {
  co_await send_clipboard_setting(s);
  const auto now = s.now();
  // Ask again for ICE servers once a refusal's delay has passed.
  if (!s.ready_peers.empty() && s.ice_retry_at && *s.ice_retry_at <= now) {
    if (s.signaling.try_send(msg::ice_request()) == SendStatus::Ok) {
      s.ice_requested = true;
      s.ice_retry_at = now + 20s;
    }
  }
  // Connection states come from the WebRTC transport; without peer connections none is broken.
  if (s.participants.empty()) s.reconnecting = false;
  co_return;
}

Task<> run_host_screen(Session& s) {
  const auto now = s.now();
  // Challenges nobody answered within the answer time end with "auth-failed".
  std::vector<std::string> expired;
  for (const auto& [id, challenge] : s.access.pending_challenges) {
    if (!proof_in_time(challenge.issued, now)) expired.push_back(id);
  }
  for (const auto& id : expired) {
    s.access.pending_challenges.erase(id);
    queue_signal(s, msg::auth_failed(id));
  }
  ++s.round;
  co_return;
}

Task<> await_file_preparation(Session&) {
  // File-preparation jobs are started by file transfers, which this build does not carry.
  co_return;
}

}  // namespace qb::call
