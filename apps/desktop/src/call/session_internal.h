// Operations shared by the session's handlers; not for other modules.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "call/session.h"
#include "call/signal_vocabulary.h"
#include "files/file_transfer.h"

namespace qb::call {

// Queues a message for the signaling server without waiting; throws the queue's error.
void queue_signal(Session& s, nlohmann::json message);

// Sends one text message on a data channel.
Task<> send_channel_text(const ChannelHandle& channel, std::string text);

// The one reader of the "input-v1" channel: `m` came from participant `peer_id`.
Task<> handle_control_message(Session& s, const std::string& peer_id, nlohmann::json m);
// The support channel under the main window: the operator tells each one-step host once that it
// shows its screen; the host grants control to its chosen operator once that one is ready and
// broadcasts the support state when it changed. Handles its errors in place.
Task<> run_support_channel(Session& s);
// The support state as the session stands now.
SupportState support_state_of(const Session& s);
// Host: whether a "support-pass" from `sender` naming `target` may be applied: the sender holds
// control under the message's epoch, support is not paused, and both have announced themselves.
bool keys_pair_present(const Session& s, const std::string& sender, const std::string& target,
                       const nlohmann::json& message);
// Keeps the first two of the other operators.
void truncate_others(std::vector<std::pair<std::string, std::string>>& others);
// The operator's screen and control rows from the host; false for a type that is none of them.
Task<bool> on_operator_control(Session& s, const std::string& host_id, const ChannelHandle& channel,
                               const std::string& type, const nlohmann::json& m);

// The handlers of the session queue, one per event kind, found by the event's type; each returns
// false only to end the session normally. A new kind of event is a new alternative of
// SessionEvent and its handler here, defined where its subsystem lives.
Task<bool> on_event(Session& s, event::LocalDescription e);
Task<bool> on_event(Session& s, event::ClipboardChannelOpened e);
Task<bool> on_event(Session& s, event::ClipboardMessage e);
Task<bool> on_event(Session& s, event::VirtualFilesRequested e);
Task<bool> on_event(Session& s, event::KeyframeRequest e);
Task<bool> on_event(Session& s, event::SelectMonitor e);
Task<bool> on_event(Session& s, event::Command e);
Task<bool> on_event(Session& s, event::FileRequest e);
Task<bool> on_event(Session& s, event::ViewerFailed e);
Task<bool> on_event(Session& s, event::ChannelOpened e);
Task<bool> on_event(Session& s, event::ChannelMessage e);
Task<bool> on_event(Session& s, event::ViewerInput e);
Task<bool> on_event(Session& s, event::ViewerRequest e);

// File transfer: a message on a peer's files-v1, the window's request, a file command word
// ("send", "receive", "retry", "cancel") with its resolved id and path, and the pause written into
// every transfer's pause cell.
Task<> route_files_message(Session& s, event::ChannelMessage e);
Task<> carry_out_file_request(Session& s, event::FileRequest e);
Task<> run_file_command(Session& s, const std::string& word, const std::string& id, const std::string& rest);
void mirror_pause(Session& s);
// Where the file engine reports: the session's console and its file-preparation wake-up.
files::TransferConsole console_of(const Session& s);

// Sends this side's clipboard setting to every participant that has not had it yet.
Task<> send_clipboard_setting(Session& s);

// Whether the file and text clipboards may be shared with the participant: neither side has
// switched them off and the session is no console-desktop one.
bool file_clipboard_allowed(const Session& s, const Participant& peer);

// Operator: invites every participant that may use the file clipboard to start its exchange,
// unless one runs or support is paused.
Task<> send_clip_hello(Session& s);

// The text clipboard. `reset_text_clipboard` forgets a half-received text and takes the
// clipboard as it is now as seen. The host sends a changed clipboard to the operator in control
// that announced itself; the operator re-baselines while another program is in front. The rows
// of "clipboard" chunks on each side, and the operator's text sent ahead of its paste chord,
// which is then marked "syncedPaste".
void reset_text_clipboard(Session& s);
Task<> send_host_text_clipboard(Session& s);
void rebaseline_operator_clipboard(Session& s);
Task<> receive_operator_clipboard(Session& s, const std::string& host_id, const nlohmann::json& m);
Task<> receive_host_clipboard(Session& s, const std::string& peer_id, const nlohmann::json& m);
Task<> sync_before_paste(Session& s, const ChannelHandle& channel, nlohmann::json& chord);

// Drops the peer's record once it holds no admission (no request, challenge, approval,
// readiness or connection), so that a refused or timed-out peer leaves nothing behind.
void forget_unadmitted(Session& s, const std::string& id);

// Approval and control.
void answer_join_request(Session& s, const std::string& id, bool yes);
Task<> grant_control(Session& s, const std::string& id);
void revoke_control(Session& s);

// Asks the customer on a blocking thread and queues the answer as the command `yes_command` or
// `no_command`, so the session keeps running while the question is open.
void ask_customer_in_background(Session& s, std::string question, std::string yes_command, std::string no_command);

// The password challenge.
void issue_challenge(Session& s, const std::string& id, std::string name);
// A good proof in the installed host's session links the desktop service first; false when that
// link failed (the message then ends without the peer-connection step).
Task<bool> check_proof(Session& s, const std::string& id, const nlohmann::json& proof);
Task<> answer_challenge(Session& s, const nlohmann::json& message);

// ICE server bookkeeping of the signal handler.
// Both return false when the message was dropped (no peer is ready).
bool take_ice_servers(Session& s, const nlohmann::json& message);
// Builds a peer connection for every ready peer that has none and starts its first exchange.
Task<> connect_ready_peers(Session& s);
bool schedule_ice_retry(Session& s);
void request_ice_servers(Session& s);

// File transfers give way to the screen: `extend_transfer_pacers` pushes the participant's and
// the file clipboard's transfers back by `by`; `hold_transfer_pacers` opens the participant's
// pacer window for the next 700 ms, closing its hold too with `hold`, and the file clipboard's as
// well for the controller.
void extend_transfer_pacers(Session& s, Participant& peer, Clock::duration by);
void hold_transfer_pacers(Session& s, const std::string& id, bool hold, bool controller);

// The command word with which the console host's approval box answers yes to a request for
// control: the grant, or {"type":"control-denied"} and "제어 요청 실패: ..." when it fails.
inline constexpr std::string_view kControlApproved = "control-approved";

// The help text of the command words.
inline constexpr std::string_view kCommandHelp =
    "종료 exit | 목록 list | 제어 요청 request | 허용 control | 철회 revoke | 파일 send / receive / cancel\n";

// Command-line pieces: word, argument, rest.
struct CommandLine {
  std::string word;
  std::string argument;
  std::string rest;
};
CommandLine parse_command_line(std::string_view line);

}  // namespace qb::call
