// The session's side of the file clipboard: who holds the lease, the clipboard channel's
// messages, the virtual-file paste request, the host's copy watch and the operator's chords.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "call/session.h"
#include "file_clipboard/mod.h"

namespace qb::call {

// False while clipboard sharing is off here, the peer switched it off, or either side is a
// console desktop.
bool file_clipboard_allowed(const Session& s, std::string_view id);

// The participant's "clipboard-files-v1" channel while it is open; null otherwise.
ChannelHandle clipboard_channel_of(const Session& s, std::string_view id);

// Host: the peer the file clipboard is for now: the controller; without one, in a session
// without window, the only ready peer; and only while support runs, sharing is allowed, the peer
// is ready and approved and its clipboard channel is open (`channel_open`).
std::optional<std::string> clip_access_target(const Session& s,
                                              const std::function<bool(const std::string&)>& channel_open);

// Re-evaluates the lease: a previous holder gets the withdrawal, a new one a fresh lease; the
// operator unbinds a peer it may no longer share with. Never fails.
Task<> send_clip_access(Session& s);

// What the file clipboard borrows of the session for one call.
file_clipboard::ClipboardSession clipboard_session(Session& s);

// One message of a participant's clipboard channel.
Task<> handle_clipboard_message(Session& s, event::ClipboardMessage e);

// The data object's first file request of a paste.
Task<> handle_virtual_files_requested(Session& s, std::uint64_t paste_id);

// The tick's share: the lease, then the host's copy watch.
Task<> run_file_clipboard_tick(Session& s);

// The clipboard context's finished preparation jobs, as await_file_preparation does for peers.
Task<> await_clipboard_preparation(Session& s);

// The file part of a viewer chord (window sessions).
Task<file_clipboard::ChordStep> run_file_clipboard_chord(Session& s, const nlohmann::json& message);

// The user's "cancel" for `id` while the clipboard's paste with that peer runs: true when it was
// taken (cancelled, or nothing to do without the channel).
Task<bool> cancel_clipboard_paste(Session& s, const std::string& id);

}  // namespace qb::call
