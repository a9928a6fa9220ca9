/*
 * Turns one command line into an action on the session: the line is split, its argument is matched
 * to a participant, and the word is looked up first among the commands of both roles, then among
 * those of the host or the operator. Answers from the customer's approval boxes are handled here
 * as command words too. Unknown words, and several known ones whose conditions are not met, print
 * the help. The result is false only for the exit words.
 */
#include "base/error.h"
#include "base/white_space.h"
#include "call/file_clipboard_session.h"
#include "call/host_screen.h"
#include "call/messages.h"
#include "call/session_internal.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;

// The resolved id: the one participant whose id begins with the argument, else the argument.
std::string resolve_peer(const Session& s, const std::string& argument) {
  // With linked ids "ab12" and "ab34", "ab1" gives "ab12", while "ab" fits both and comes back
  // unchanged. An empty argument fits every id, so it selects the participant when just one is
  // linked.
  const std::string* match = nullptr;
  for (const auto& [id, participant] : s.participants) {
    if (!participant.link || !id.starts_with(argument)) continue;
    if (match != nullptr) return argument;
    match = &id;
  }
  return match != nullptr ? *match : argument;
}

bool is_other_operator(const Session& s, const std::string& id) {
  for (const auto& [other, name] : s.others) {
    if (other == id) return true;
  }
  return false;
}

// True while the peer's first picture is awaited.
bool awaits_media(const Session& s, const std::string& id) {
  const Participant* peer = find_participant(s, id);
  return peer != nullptr && peer->awaiting_media.has_value();
}

Task<> toggle_pause(Session& s) {
  s.paused = !s.paused;
  s.pause_flag->store(s.paused);
  mirror_pause(s);
  if (s.paused) {
    // Requests for control still waiting for an answer lapse with the pause.
    for (auto& [id, peer] : s.participants) peer.asks_control = false;
    if (s.control_holder) {
      const Participant* holder = find_participant(s, *s.control_holder);
      if (holder != nullptr && holder->support_ready) {
        // The holder is noted as candidate before revoke_control clears control_holder; afterwards
        // there would be nobody to hand control back to on resuming. A holder that never reported
        // support-ready is not noted.
        s.control_candidate = s.control_holder;
      } else {
        s.control_candidate.reset();
      }
    }
    revoke_control(s);
  }
  co_await send_clip_access(s);
  // Resuming hands control back to the operator who held it when support paused.
  co_await run_support_channel(s);
  // Every picture restarts: the pause picture, or the screen again.
  drop_display_encoders(s);
  for (auto& [id, peer] : s.participants) {
    if (!peer.link || !peer.link->stream) continue;
    PeerStream& stream = *peer.link->stream;
    stream.since.reset();
    stream.last_timestamp.reset();
    stream.monitors_dirty = true;
  }
  s.status = s.paused ? "원격지원을 일시정지했습니다." : "원격지원을 재개했습니다.";
}

Task<> switch_clipboard(Session& s, bool off) {
  s.clipboard_off = off;
  // The sent marks are cleared before the setting is sent, so the new value counts as unsent for
  // every participant.
  for (auto& [id, peer] : s.participants) peer.clipboard_setting_sent = false;
  reset_text_clipboard(s);
  co_await send_clipboard_setting(s);
  co_await send_clip_access(s);
  co_await send_clip_hello(s);
  s.status = off ? "텍스트와 탐색기 파일 공유를 껐습니다. 수동 파일 전송은 가능합니다." : "클립보드 공유를 켰습니다.";
}

// The customer said yes in the approval box; a grant that fails then is a refusal the operator
// hears of.
Task<> grant_asked_control(Session& s, const std::string& id) {
  std::optional<std::string> failure;
  // The grant can still throw after a yes, for example when support was paused or the operator's
  // input channel went away while the box was open.
  try {
    co_await grant_control(s, id);
  } catch (const Error& e) {
    failure = e.message();
  }
  if (!failure) co_return;
  if (PeerLink* link = find_link(s, id)) s.screen_devices.send_control(*link, msg::kControlDenied);
  print_error(s, "제어 요청 실패: " + *failure);
}

}  // namespace

// Splits at the first two single spaces and leaves later ones in `rest`: "send ab one two" gives
// "send", "ab" and "one two". Spaces are not merged, so "send  ab" has an empty argument and the
// rest "ab".
CommandLine parse_command_line(std::string_view line) {
  const std::string_view text = trim_white_space(line);
  CommandLine out;
  const auto first = text.find(' ');
  out.word = std::string(text.substr(0, first));
  if (first == std::string_view::npos) return out;
  const std::string_view after = text.substr(first + 1);
  const auto second = after.find(' ');
  out.argument = std::string(after.substr(0, second));
  if (second != std::string_view::npos) out.rest = std::string(after.substr(second + 1));
  return out;
}

Task<bool> handle_session_command(Session& s, std::string line) {
  const CommandLine command = parse_command_line(line);
  const std::string& word = command.word;
  const std::string& arg = command.argument;
  // Matching by prefix covers linked participants only. Commands that use `arg` instead, such as
  // approve, reject and pass, need the full id.
  const std::string id = resolve_peer(s, arg);
  const bool host = s.is_host;
  auto help = [&s] {
    std::string_view text = kCommandHelp;
    // Drops the last character of the help text, which must therefore not be empty.
    text.remove_suffix(1);
    print_line(s, text);
  };

  if (word == "exit" || word == "종료") co_return false;
  if (word == "list") {
    for (const auto& [peer, participant] : s.participants) {
      if (!participant.link) continue;
      print_line(s, peer + " " + participant.approved_name.value_or("고객"));
    }
    co_return true;
  }
  if (word == "send" || word == "receive" || word == "retry" || word == "cancel") {
    co_await run_file_command(s, word, id, command.rest);
    co_return true;
  }
  if (host) {
    if (word == "approve" || word == "reject") {
      answer_join_request(s, arg, word == "approve");
    } else if (word == "control") {
      co_await grant_control(s, id);
    } else if (word == kControlApproved) {
      co_await grant_asked_control(s, id);
    } else if (word == "deny-control") {
      if (Participant* peer = find_participant(s, id)) {
        peer->asks_control = false;
        if (peer->link) s.screen_devices.send_control(*peer->link, msg::kControlDenied);
      }
    } else if (word == "revoke") {
      s.control_candidate.reset();
      if (Participant* holder = s.control_holder ? find_participant(s, *s.control_holder) : nullptr) {
        // on_request_control grants a password-authenticated operator control without asking the
        // customer. Clearing the flag keeps a revoked operator from regaining control that way,
        // and it must happen while control_holder still names the operator.
        holder->password_authenticated = false;
      }
      revoke_control(s);
    } else if (word == "pause") {
      co_await toggle_pause(s);
    } else if (word == "renew" && !s.console_host) {
      // A repeat within ten seconds is dropped silently and does not restart the wait: after a
      // renewal at 0 s, one at 9 s is ignored and one at 10 s is sent.
      if (s.renew_sent && s.now() - *s.renew_sent < 10s) co_return true;
      queue_signal(s, msg::renew_invite());
      s.renew_sent = s.now();
    } else if (word == "cancel-connect" && awaits_media(s, arg)) {
      queue_signal(s, msg::reject(arg));
      co_await remove_participant(s, arg);
      s.status = "선택한 상담원의 연결 준비를 취소했습니다.";
    } else if (word == "local-dialog") {
      s.local_dialog_open = true;
      // While the dialog is open, handle_control_message drops the operator's "up" messages, so
      // input held at this moment has to be released here.
      release_input(s);
    } else if (word == "dialog-closed") {
      s.local_dialog_open = false;
    } else if ((word == "clipboard-on" || word == "clipboard-off") && !s.console_host) {
      co_await switch_clipboard(s, word == "clipboard-off");
    } else {
      help();
    }
    co_return true;
  }
  if (word == "request") {
    // One-step participants get control through the support flow, so an explicit request is
    // refused for them, as it is while one is pending or someone holds control.
    if (any_participant(s, &Participant::one_step) || s.control_requested || s.paused || s.control_holder) {
      help();
      co_return true;
    }
    const PeerLink* host = first_link(s);
    if (host == nullptr || !host->input_channel) throw Error("연결 중");
    co_await send_channel_text(host->input_channel, msg::kRequestControl);
    // Set only after the send, so a missing channel or a failed send leaves the command free to be
    // tried again.
    s.control_requested = true;
    s.status = "고객에게 제어 승인을 요청했습니다.";
  } else if (word == "pass" && !s.paused && is_other_operator(s, arg)) {
    // The message carries the current epoch and the full id of the operator to receive control;
    // without a holder link or its input channel nothing is sent.
    if (const PeerLink* holder = s.control_holder ? find_link(s, *s.control_holder) : nullptr) {
      if (holder->input_channel) co_await send_channel_text(holder->input_channel, msg::support_pass(s.epoch, arg));
    }
  } else if ((word == "clipboard-on" || word == "clipboard-off") && !s.remote_console && !s.console_host) {
    co_await switch_clipboard(s, word == "clipboard-off");
  } else {
    help();
  }
  co_return true;
}

}  // namespace qb::call
