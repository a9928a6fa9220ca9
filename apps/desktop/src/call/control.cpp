#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {
namespace {

// Sends a reply on the sender's control channel; a failed send is ignored.
Task<> reply(const ChannelHandle& channel, std::string text) {
  try {
    co_await send_channel_text(channel, std::move(text));
  } catch (const Error&) {
  }
}

// Whether the host's stream towards the participant is idle. Only a stream whose settings the
// screen loop has set up can be idle, and no screen loop sets them up yet.
bool stream_quiet(const PeerLink&) { return false; }

Task<> on_host_message(Session& s, Participant& peer, ChannelHandle channel, const std::string& type,
                       const nlohmann::json& m) {
  if (!peer.approved_name) co_return;
  PeerLink& link = *peer.link;
  if (type == "ping") {
    if (link.video) rtc::apply_ping_to_delay_trend(link.video->trend, m, s.now());
    const bool quiet = !s.paused && stream_quiet(link);
    co_await reply(channel, msg::pong(message_count(m, "n"), quiet));
    co_return;
  }
  // The screen, input and support rows are handled with the host's screen and input.
}

void on_operator_message(Session& s, const std::string& type, const nlohmann::json& m) {
  if (type == "pong") {
    const auto n = message_count(m, "n");
    if (n && accept_pong(s.diagnostics, *n, s.now())) s.quiet = message_flag(m, "quiet");
    return;
  }
  // The monitor list, grants and the support state arrive with the screen and control rows.
}

}  // namespace

Task<> handle_control_message(Session& s, const std::string& peer_id, nlohmann::json m) {
  Participant* peer = find_participant(s, peer_id);
  if (peer == nullptr || !peer->link || !peer->link->input_channel) co_return;
  ChannelHandle channel = peer->link->input_channel;
  const std::string type = message_text(m, "type");
  if (s.is_host && s.local_dialog_open && type != "select-monitor" && type != "quality" && type != "ping") co_return;
  if (s.is_host) {
    co_await on_host_message(s, *peer, std::move(channel), type, m);
  } else if (!co_await on_operator_control(s, peer_id, channel, type, m)) {
    on_operator_message(s, type, m);
  }
}

}  // namespace qb::call
