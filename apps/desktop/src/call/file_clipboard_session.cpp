/*
 * Ties the file clipboard to the running session through one shared transfer context,
 * s.file_clipboard, which is bound to at most one peer. On the host, send_clip_access chooses that
 * peer and grants or withdraws its lease; the tick and the paste request call it first, so they
 * work on a current binding. Channel messages, paste requests, the copy watch and chords each get
 * a ClipboardSession built for that one call, which reaches back into the session through
 * callbacks. Failures of messages, paste requests, the tick and preparation become status text,
 * while a chord's Error passes to the caller.
 */
#include "call/file_clipboard_session.h"

#include <utility>

#include "base/error.h"
#include "base/hex.h"
#include "base/json_message.h"
#include "base/random.h"
#include "call/control_vocabulary.h"
#include "call/session_internal.h"
#include "files/files_wire.h"
#include "rtc/peer_connection.h"

namespace qb::call {
namespace {

bool channel_open(const Session& s, const std::string& id) { return clipboard_channel_of(s, id) != nullptr; }

// Host: the clip-copy or clip-target names a frame of the picture that operator was last sent.
bool frame_in_range(Session& s, const std::string& id, const nlohmann::json& m) {
  // Without a link or a stream there is no picture whose frame the message could name, so the
  // answer is false.
  PeerLink* link = find_link(s, id);
  return link != nullptr && link->stream != nullptr && frame_accepted(*link->stream, m, true);
}

}  // namespace

bool file_clipboard_allowed(const Session& s, std::string_view id) {
  // A peer not (or no longer) in the table has not switched its clipboard off.
  static const Participant unknown;
  const Participant* peer = find_participant(s, id);
  return file_clipboard_allowed(s, peer != nullptr ? *peer : unknown);
}

// The caller gets a handle of its own, not a reference into the participant, and can keep it
// across a co_await even if the entry goes meanwhile. Whether the channel is open is known only
// for the moment of the call.
ChannelHandle clipboard_channel_of(const Session& s, std::string_view id) {
  const Participant* peer = find_participant(s, id);
  if (peer == nullptr || !peer->link || !peer->link->clipboard_channel) return nullptr;
  const ChannelHandle& channel = peer->link->clipboard_channel;
  return channel->is_open() ? channel : nullptr;
}

std::optional<std::string> clip_access_target(const Session& s,
                                              const std::function<bool(const std::string&)>& channel_open) {
  const bool suspended = s.paused || s.fixture || (s.pause_flag && s.pause_flag->load());
  std::optional<std::string> candidate = s.control_holder;
  // With no controller, a session without window falls back on readiness: if A is ready and B is
  // not, A is the candidate; once B is ready too, the answer is nobody.
  if (!candidate && (!s.window_session || s.fixture)) {
    for (const auto& [id, peer] : s.participants) {
      if (!peer.ready) continue;
      if (candidate) return std::nullopt;  // more than one ready peer: nobody
      candidate = id;
    }
  }
  if (!candidate || suspended || !file_clipboard_allowed(s, *candidate)) return std::nullopt;
  const Participant* peer = find_participant(s, *candidate);
  // The controller was taken above without a look at its state, so readiness is tested here for
  // both ways in. The null test matters because file_clipboard_allowed also accepts an id that is
  // not in the table.
  if (peer == nullptr || !peer->ready || !peer->approved_name || !channel_open(*candidate)) return std::nullopt;
  return candidate;
}

Task<> send_clip_access(Session& s) {
  if (s.console_host || s.remote_console) co_return;
  files::TransferContext& context = s.file_clipboard;
  // The operator's side grants nothing; it only lets go of a peer once sharing with it is no
  // longer allowed.
  if (!s.is_host) {
    if (context.peer_id && !file_clipboard_allowed(s, *context.peer_id)) {
      files::reset_transfer_context_for_peer(context, std::nullopt);
    }
    co_return;
  }
  const std::optional<std::string> target =
      clip_access_target(s, [&s](const std::string& id) { return channel_open(s, id); });
  // An unchanged target, nobody included, keeps its lease and its transfer state, so repeated
  // calls from the tick disturb nothing.
  if (target == context.peer_id) co_return;
  // The withdrawal goes out before the reset, while the context still names the previous holder.
  // If it cannot be sent, the binding on this side ends all the same.
  if (context.peer_id) {
    if (const ChannelHandle previous = clipboard_channel_of(s, *context.peer_id)) {
      try {
        files::send_files_text(previous, file_clipboard::kClipWithdrawal);
      } catch (const Error&) {
      }
    }
  }
  files::reset_transfer_context_for_peer(context, target);
  if (!target) co_return;
  const ChannelHandle channel = clipboard_channel_of(s, *target);
  if (!channel) co_return;
  try {
    // A lease is never reused: every new holder gets a fresh one.
    context.clip_lease = to_hex(random_bytes_16());
    const nlohmann::json grant{{"lease", context.clip_lease}, {"type", "clip-access"}};
    files::send_files_text(channel, grant.dump());
  } catch (const Error&) {
    // A grant that did not go out must not leave the peer bound: the next call would see an
    // unchanged target and never send one.
    files::reset_transfer_context_for_peer(context, std::nullopt);
  }
}

// The callbacks hold the session by reference, so the result must not outlive it.
// post_paste_request instead keeps its own copy of the event sender and only queues the paste,
// which comes back through the event loop to handle_virtual_files_requested; it yields false when
// the event was not queued.
file_clipboard::ClipboardSession clipboard_session(Session& s) {
  return file_clipboard::ClipboardSession{
      .is_host = s.is_host,
      .paused = s.paused,
      .context = s.file_clipboard,
      .notice = s.status,
      .console = console_of(s),
      .desktop = s.clipboard_desktop,
      .now = [&s] { return s.now(); },
      .send_clip_access = [&s] { return send_clip_access(s); },
      .allowed = [&s](const std::string& id) { return file_clipboard_allowed(s, id); },
      .channel_of = [&s](const std::string& id) { return clipboard_channel_of(s, id); },
      .is_session_peer = [&s](const std::string& id) { return find_participant(s, id) != nullptr; },
      .frame_in_range = [&s](const std::string& id, const nlohmann::json& m) { return frame_in_range(s, id, m); },
      .post_paste_request =
          [events = s.events](std::uint64_t paste_id) mutable {
            return events.try_send(event::VirtualFilesRequested{paste_id}) == SendStatus::Ok;
          },
  };
}

Task<> handle_clipboard_message(Session& s, event::ClipboardMessage e) {
  const PeerLink* link = find_link(s, e.peer_id);
  // A message from a channel that is no longer the peer's current one is dropped.
  if (link == nullptr || !e.bytes || !file_clipboard::same_arc_as_weak(link->clipboard_channel, e.channel)) co_return;
  file_clipboard::ClipboardSession clipboard = clipboard_session(s);
  // C++ allows no co_await inside a catch handler, so the error is carried out of it and the
  // cancelling is done afterwards.
  std::optional<Error> failure;
  try {
    co_await file_clipboard::run_file_clipboard_paste(clipboard, e.peer_id, e.is_text, *e.bytes);
  } catch (const Error& error) {
    failure = error;
  }
  if (!failure) co_return;
  s.status = failure->message();
  // The binding may have moved on during the wait; cancelling then would end another peer's paste
  // because of this one's failure.
  if (s.file_clipboard.peer_id != e.peer_id) co_return;
  if (const ChannelHandle channel = clipboard_channel_of(s, e.peer_id)) {
    co_await file_clipboard::cancel_file_clipboard(s.file_clipboard, channel);
  }
}

Task<> handle_virtual_files_requested(Session& s, std::uint64_t paste_id) {
  // Access may have ended since the paste began, so the lease is settled before the channel is
  // looked up. The channel can be null after that and is passed on with the paste id as it is.
  co_await send_clip_access(s);
  files::TransferContext& context = s.file_clipboard;
  const ChannelHandle channel = context.peer_id ? clipboard_channel_of(s, *context.peer_id) : nullptr;
  file_clipboard::ClipboardSession clipboard = clipboard_session(s);
  try {
    co_await file_clipboard::accept_virtual_paste(clipboard, channel, paste_id);
  } catch (const Error& error) {
    s.status = error.message();
  }
}

Task<> run_file_clipboard_tick(Session& s) {
  co_await send_clip_access(s);
  const files::TransferContext& context = s.file_clipboard;
  // The operator's tick ends here with the lease check; watching for copies needs the host, a
  // bound peer and a window.
  if (!s.is_host || !context.peer_id || s.clipboard_window == nullptr) co_return;
  const ChannelHandle channel = clipboard_channel_of(s, *context.peer_id);
  if (!channel) co_return;
  file_clipboard::ClipboardSession clipboard = clipboard_session(s);
  try {
    co_await file_clipboard::run_copy_watch(clipboard, channel, reinterpret_cast<file_clipboard::WindowRef>(s.clipboard_window));
  } catch (const Error& error) {
    s.status = error.message();
  }
}

Task<> await_clipboard_preparation(Session& s) {
  files::TransferContext& context = s.file_clipboard;
  // With no bound peer or no running preparation there is nothing to wait for, which keeps the
  // call cheap when repeated.
  if (!context.peer_id || !files::preparation_running(context.transfer)) co_return;
  const ChannelHandle channel = clipboard_channel_of(s, *context.peer_id);
  if (!channel) co_return;
  std::optional<Error> failure;
  try {
    co_await files::await_transfer_preparation(context.transfer, channel);
    // Reached only when the preparation succeeded; a failed one is cancelled below, outside the
    // handler.
    file_clipboard::touch_after_preparation(context);
  } catch (const Error& error) {
    failure = error;
  }
  if (!failure) co_return;
  s.status = failure->message();
  co_await file_clipboard::cancel_file_clipboard(context, channel);
}

Task<file_clipboard::ChordStep> run_file_clipboard_chord(Session& s, const nlohmann::json& message) {
  file_clipboard::ClipboardSession clipboard = clipboard_session(s);
  const std::string key = message_text(message, "key");
  const auto window = reinterpret_cast<file_clipboard::WindowRef>(s.clipboard_window);
  Task<file_clipboard::ChordStep> step =
      file_clipboard::run_file_chord(clipboard, message, key, s.control_holder.has_value(), window);
  co_return co_await std::move(step);
}

Task<bool> cancel_clipboard_paste(Session& s, const std::string& id) {
  const Participant* peer = find_participant(s, id);
  // A busy transfer of the participant's own goes before the clipboard's paste: the answer is then
  // false and the cancel stays with the caller. It is also false when the clipboard is bound to
  // another peer or idle.
  if (peer == nullptr || files::transfer_busy(peer->transfer) || s.file_clipboard.peer_id != id ||
      !files::transfer_or_paste_busy(s.file_clipboard.transfer)) {
    co_return false;
  }
  if (peer->link && peer->link->clipboard_channel) {
    // Taken directly and not through clipboard_channel_of, so a channel that has already closed
    // still leads to the cancel.
    const ChannelHandle channel = peer->link->clipboard_channel;
    co_await file_clipboard::cancel_file_clipboard(s.file_clipboard, channel);
    s.status = "파일 붙여넣기를 취소했습니다.";
  }
  co_return true;
}

}  // namespace qb::call
