#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/control_vocabulary.h"
#include "call/host_screen.h"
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

// The operator picked a monitor of the host's list; another id than its own restarts its
// picture there. Ids the host does not have are ignored.
void on_select_monitor(Session& s, const std::string& peer_id, PeerStream& stream, const nlohmann::json& m) {
  const std::string id = message_text(m, "id");
  const bool known =
      std::any_of(s.monitors.begin(), s.monitors.end(), [&](const Monitor& mon) { return mon.id == id; });
  if (!known || id == stream.selected) return;
  if (!s.console_host && s.control_holder == peer_id) release_input(s);
  select_peer_monitor(stream, id);
}

Task<> on_host_message(Session& s, const std::string& peer_id, Participant& peer, ChannelHandle channel,
                       const std::string& type, const nlohmann::json& m) {
  if (!peer.approved_name) co_return;
  PeerLink& link = *peer.link;
  PeerStream* stream = link.stream.get();
  if (type == "ping") {
    if (stream != nullptr) rtc::apply_ping_to_delay_trend(stream->trend, m, s.now());
    const bool quiet = !s.paused && stream != nullptr && stream_quiet(s, *stream, s.now());
    co_await reply(channel, msg::pong(message_count(m, "n"), quiet));
    co_return;
  }
  if (type == "viewer-visibility") {
    auto hidden = m.find("hidden");
    if (stream != nullptr && hidden != m.end() && hidden->is_boolean()) stream->hidden = hidden->get<bool>();
    co_return;
  }
  if (type == "quality") {
    auto mode = m.find("mode");
    const auto preset = parse_quality_keyword(mode == m.end() ? nullptr : &*mode);
    if (stream != nullptr && preset && *preset != stream->quality) {
      stream->quality = *preset;
      stream->monitors_dirty = true;
    }
    co_return;
  }
  if (type == "select-monitor") {
    if (stream != nullptr) on_select_monitor(s, peer_id, *stream, m);
    co_return;
  }
  // The pointer, input and support rows are handled with the host's input.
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
    co_await on_host_message(s, peer_id, *peer, std::move(channel), type, m);
  } else if (!co_await on_operator_control(s, peer_id, channel, type, m)) {
    on_operator_message(s, type, m);
  }
}

}  // namespace qb::call
