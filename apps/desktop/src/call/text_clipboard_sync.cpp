// The session's side of the text clipboard: whose chunks are taken, when the host sends its
// clipboard, the operator's re-baseline while another program is in front, the paste chord that
// carries the operator's text first, and the file clipboard's greeting.
#include "base/error.h"
#include "base/json_message.h"
#include "call/control_vocabulary.h"
#include "call/file_clipboard_session.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {
namespace {

clipboard::ChunkSender chunk_sender(const ChannelHandle& channel) {
  return [channel](std::string chunk) { return send_channel_text(channel, std::move(chunk)); };
}

}  // namespace

bool file_clipboard_allowed(const Session& s, const Participant& peer) {
  return !s.clipboard_off && !peer.clipboard_disabled && !s.console_host && !s.remote_console;
}

void reset_text_clipboard(Session& s) { clipboard::reset_text_clipboard_sync(s.text_clipboard, s.clipboard_system); }

Task<> send_clip_hello(Session& s) {
  if (s.is_host || s.paused || s.file_clipboard.peer_id) co_return;
  for (auto& [id, peer] : s.participants) {
    if (!file_clipboard_allowed(s, peer)) continue;
    const ChannelHandle channel = clipboard_channel_of(s, id);
    if (!channel) continue;
    try {
      co_await send_channel_text(channel, std::string(kClipboardGreeting));
    } catch (const Error&) {
      // Sent again with the next change of the clipboard setting.
    }
  }
}

Task<> send_host_text_clipboard(Session& s) {
  if (!s.is_host || s.paused || !s.clipboard_peer || s.clipboard_window == nullptr) co_return;
  if (s.clipboard_peer != s.control_holder) co_return;
  const Participant* peer = find_participant(s, *s.clipboard_peer);
  if (peer == nullptr || !file_clipboard_allowed(s, *peer) || !peer->link || !peer->link->input_channel) co_return;
  const clipboard::ChunkSender send = chunk_sender(peer->link->input_channel);
  try {
    co_await clipboard::send_text_clipboard(s.clipboard_system, s.clipboard_window, s.epoch, s.text_clipboard, send,
                                            false);
  } catch (const Error&) {
    // A busy clipboard or a closed channel: the next tick tries again or the session ends.
  }
}

void rebaseline_operator_clipboard(Session& s) {
  if (s.is_host || !s.clipboard_peer) return;
  if (!s.clipboard_system.foreground_is_own_input_window()) reset_text_clipboard(s);
}

Task<> receive_operator_clipboard(Session& s, const std::string& host_id, const nlohmann::json& m) {
  if (s.remote_console || s.paused || s.control_holder != host_id || !epoch_is(m, s.epoch)) co_return;
  if (s.clipboard_window == nullptr || !s.clipboard_system.foreground_is_own_input_window()) co_return;
  const std::uint32_t seen = s.text_clipboard.seq;
  const std::size_t held =
      message_flag(m, "start") || !s.text_clipboard.incoming ? 0 : s.text_clipboard.incoming->size();
  try {
    co_await clipboard::receive_text_clipboard(s.text_clipboard, s.clipboard_system, s.clipboard_window, m);
  } catch (const Error&) {
    // The host is not told; the next copy there sends a new text.
  }
  // Test builds' measuring console operator shows each text it put on its clipboard.
  if (s.console_diagnostics && s.text_clipboard.applied && s.text_clipboard.seq != seen) {
    print_line(s, "CLIPBOARD_TEXT " + std::to_string(held + message_text(m, "data").size() / 2));
  }
}

Task<> receive_host_clipboard(Session& s, const std::string& peer_id, const nlohmann::json& m) {
  if (s.clipboard_peer != peer_id || s.clipboard_window == nullptr) co_return;
  try {
    co_await clipboard::receive_text_clipboard(s.text_clipboard, s.clipboard_system, s.clipboard_window, m);
  } catch (const Error&) {
    // A paste marked as synced is then refused, since nothing was applied.
  }
}

Task<> sync_before_paste(Session& s, const ChannelHandle& channel, nlohmann::json& chord) {
  const clipboard::ChunkSender send = chunk_sender(channel);
  co_await clipboard::send_text_clipboard(s.clipboard_system, s.clipboard_window, s.epoch, s.text_clipboard, send,
                                          true);
  chord["syncedPaste"] = true;
}

}  // namespace qb::call
