// The support channel's operator side: once the host's screen is on this operator's screen, the
// one-step host learns that this operator is ready for support.
#include "base/error.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {

Task<> run_operator_support_channel(Session& s) {
  if (s.is_host || !s.window_session || s.fixture || s.console_host || s.remote_console) co_return;
  if (!s.video_counters || s.video_counters->decoded_frames.load() == 0) co_return;
  std::vector<std::pair<std::string, ChannelHandle>> due;
  for (const auto& [id, peer] : s.participants) {
    if (peer.one_step && !peer.support_ready && peer.link && peer.link->input_channel) {
      due.emplace_back(id, peer.link->input_channel);
    }
  }
  for (auto& [id, channel] : due) {
    try {
      co_await send_channel_text(channel, msg::kSupportReady);
    } catch (const Error&) {
      continue;  // the next tick tries again
    }
    if (Participant* peer = find_participant(s, id)) peer->support_ready = true;
  }
}

}  // namespace qb::call
