// The file clipboard: files copied in Explorer on one PC pasted on the other, as clipboard batches
// over a peer's "clipboard-files-v1" channel under a lease the host hands out. This is the
// protocol (the clip-* messages, the first-page checks, the paste target, the virtual-file
// paste request and the host's copy watch) over one TransferContext. The session lends it what
// it needs of itself for one call (ClipboardSession); what it needs of the machine comes through
// ClipboardDesktop, the real functions by default and fakes in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "clipboard/text_clipboard.h"
#include "file_clipboard/explorer.h"
#include "file_clipboard/virtual_files.h"
#include "files/file_transfer.h"
#include "files/transfer_state.h"

namespace qb::file_clipboard {

using files::ChannelHandle;

inline constexpr std::string_view kClipHello = R"({"type":"clip-hello"})";
inline constexpr std::string_view kClipError = R"({"type":"clip-error"})";
inline constexpr std::string_view kClipWithdrawal = R"({"type":"clip-access","lease":null})";
// A paste target older than this is refused.
inline constexpr std::chrono::seconds kPasteTargetLifetime{120};

// What the file clipboard asks of the machine.
struct ClipboardDesktop {
  std::function<std::optional<WindowRef>()> foreground_explorer_state = file_clipboard::foreground_explorer_state;
  std::function<Task<PathList>(WindowRef window, bool want_selection)> find_paste_explorer_window =
      [](WindowRef window, bool want_selection) { return file_clipboard::find_paste_explorer_window(window, want_selection); };
  std::function<bool(std::optional<WindowRef>)> clipboard_owned_by_window_process =
      file_clipboard::clipboard_owned_by_window_process;
  std::function<std::optional<PathList>(WindowRef owner)> read_clipboard_file_list =
      file_clipboard::read_clipboard_file_list;
  std::function<std::uint32_t()> clipboard_sequence = files::clipboard_sequence_number;
  std::function<bool()> foreground_is_own_input_window = clipboard::foreground_is_own_input_window;
  std::function<bool()> viewer_is_active_context = [] {
    return clipboard::viewer_is_active_context([] { return file_clipboard::foreground_explorer_state().has_value(); });
  };
  std::function<Task<std::shared_ptr<files::VirtualFileSource>>(files::BatchManifest, PostPasteRequest)>
      start_virtual_files = [](files::BatchManifest entries, PostPasteRequest post) {
        return file_clipboard::start_virtual_files(std::move(entries), std::move(post));
      };
};

// What the session lends the file clipboard for one call.
struct ClipboardSession {
  bool is_host = false;
  bool paused = false;
  files::TransferContext& context;
  std::string& notice;  // the session's transfer notice (its status text)
  files::TransferConsole console;
  const ClipboardDesktop& desktop;
  std::function<Clock::time_point()> now;
  // The host re-evaluates who holds the lease.
  std::function<Task<>()> send_clip_access;
  std::function<bool(const std::string& peer)> allowed;
  // The peer's open clipboard channel, or null.
  std::function<ChannelHandle(const std::string& peer)> channel_of;
  std::function<bool(const std::string& peer)> is_session_peer;
  // Host: the frame of a clip-copy or clip-target lies in what was last sent to that operator.
  std::function<bool(const std::string& peer, const nlohmann::json& message)> frame_in_range;
  // Operator: the data object's paste request into the session queue, without waiting.
  PostPasteRequest post_paste_request;
};

// One message that arrived on `peer_id`'s clipboard channel. Throws what failed; the session
// shows it and, while the context is bound to that peer, runs cancel_file_clipboard.
Task<> run_file_clipboard_paste(ClipboardSession& s, const std::string& peer_id, bool is_text,
                                std::span<const std::uint8_t> message);

// Starts an outgoing clipboard batch of `paths` to the context's peer; with a frame (the
// operator's paste) a clip-target goes first.
Task<> send_clip_target(files::TransferContext& context, const ChannelHandle& channel, PathList paths,
                        std::optional<std::uint64_t> frame, const files::TransferConsole& console);

// "파일 붙여넣기가 진행 중입니다." while data moves; else an idle transfer is cancelled and the
// context's transfer state renewed.
Task<> ensure_no_paste_running(files::TransferContext& context, const ChannelHandle& channel);

// The user's or the session's cancel of the file clipboard: the transfer is cancelled towards
// the peer (its error dropped) and the state renewed.
Task<> cancel_file_clipboard(files::TransferContext& context, const ChannelHandle& channel);

// The transfer line of the clipboard context.
std::string file_clipboard_status_text(const files::TransferContext& context, Clock::time_point now = Clock::now());

// {"type":"batch-cap","fileClipboard":1} with the integer 1.
bool offers_file_clipboard(const nlohmann::json& message);

// A channel is stored and the event's channel is that very one.
bool same_arc_as_weak(const ChannelHandle& stored, const std::weak_ptr<rtc::DataChannel>& event);

// Host, on the session tick: files the customer copied in the Explorer window in front go to the
// bound peer as a clipboard batch. Throws a failed send.
Task<> run_copy_watch(ClipboardSession& s, const ChannelHandle& channel, WindowRef main_window);

// Operator: the data object asked for the first file of paste `paste_id`; the waiting batch is
// accepted into the staging folder, or the clipboard cancelled when the session is paused or
// the user is elsewhere. Throws "파일 복사 요청이 만료되었습니다." when no batch waits.
Task<> accept_virtual_paste(ClipboardSession& s, const ChannelHandle& channel, std::uint64_t paste_id);

// After a preparation job of the context completed: the virtual files learn of the progress.
void touch_after_preparation(files::TransferContext& context);

// What the operator's Ctrl+C / Ctrl+V chord becomes.
enum class ChordStep {
  handled,  // the file clipboard took it: not forwarded
  dropped,  // refused (the reason is in the notice): not forwarded
  forward,  // not a file-clipboard chord: it goes on to the host as input
};

// The file part of the chord (key "C" or "V", already checked for the clipboard switches):
// "V" with files on this PC's clipboard pastes them on the host; "C" without control asks the
// host for its Explorer selection.
Task<ChordStep> run_file_chord(ClipboardSession& s, const nlohmann::json& message, const std::string& key,
                               bool holds_control, WindowRef clipboard_window);

}  // namespace qb::file_clipboard
