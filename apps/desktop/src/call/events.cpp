#include "base/error.h"
#include "base/json_message.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"
#include "profile/device.h"
#include "profile/quality.h"

namespace qb::call {
namespace {

// Shows a failure that leaves the session running.
void show(Session& s, const std::string& text) { s.status = text; }

// Events a console-desktop session never acts on: file and file-clipboard traffic.
bool file_traffic(const SessionEvent& event) {
  return std::holds_alternative<event::ClipboardChannelOpened>(event) ||
         std::holds_alternative<event::ClipboardMessage>(event) ||
         std::holds_alternative<event::VirtualFilesRequested>(event) ||
         std::holds_alternative<event::FileRequest>(event) ||
         (std::holds_alternative<event::ChannelOpened>(event) && std::get<event::ChannelOpened>(event).is_files) ||
         (std::holds_alternative<event::ChannelMessage>(event) && std::get<event::ChannelMessage>(event).is_files);
}

Task<bool> on_local_description(Session& s, event::LocalDescription e) {
  auto task = s.negotiation_tasks.find(e.peer_id);
  if (task == s.negotiation_tasks.end()) co_return true;
  s.negotiation_tasks.erase(task);
  if (!s.participants.contains(e.peer_id)) co_return true;
  if (auto* failure = std::get_if<Error>(&e.description)) {
    if (!s.is_host) throw *failure;
    s.status = "상담원 연결 실패 · " + failure->message();
    queue_signal(s, msg::reject(e.peer_id));
    co_await remove_participant(s, e.peer_id);
    co_return true;
  }
  const bool relay_retry = s.relay_retried.erase(e.peer_id) != 0;
  queue_signal(s, msg::signal(e.peer_id, std::get<nlohmann::json>(e.description), relay_retry));
  co_return true;
}

bool clipboard_chord(const nlohmann::json& m) {
  if (message_text(m, "type") != "chord" || !message_flag(m, "ctrl")) return false;
  if (message_flag(m, "alt") || message_flag(m, "shift")) return false;
  const std::string key = message_text(m, "key");
  return key == "C" || key == "V";
}

Task<bool> on_viewer_input(Session& s, nlohmann::json m) {
  if (s.is_host || s.paused || !m.is_object()) co_return true;
  if (m.contains("epoch")) {
    if (auto epoch = message_count(m, "epoch")) {
      if (!s.control_holder || *epoch != s.epoch) co_return true;
    } else if (s.control_holder) {
      co_return true;
    }
  }
  if (clipboard_chord(m)) {
    if (s.remote_console || s.clipboard_off || (s.control_holder && s.clipboard_disabled.contains(*s.control_holder))) {
      co_return true;
    }
    // With the window present the chord drives the clipboard hand-over, which needs the file and
    // clipboard services; without them it is not forwarded.
    if (s.clipboard_window != nullptr) co_return true;
  }
  if (!s.control_holder) co_return true;
  auto it = s.participants.find(*s.control_holder);
  if (it == s.participants.end() || !it->second.input_channel) co_return true;
  m["epoch"] = s.epoch;
  try {
    co_await send_channel_text(it->second.input_channel, m.dump());
  } catch (const Error&) {
    // A lost input event is not worth ending the session.
  }
  co_return true;
}

Task<bool> on_viewer_request(Session& s, nlohmann::json m) {
  if (s.is_host) co_return true;
  if (s.window_session && !s.remote_console && message_text(m, "type") == "quality") {
    if (auto preset = profile::find_quality(message_text(m, "mode"))) {
      s.quality_settled = true;
      record_connection(s);
      if (s.connected_target && profile::matches_fixed_pc_id(s.connected_target->device)) {
        try {
          profile::set_contact_quality(s.server, s.connected_target->device, *preset);
        } catch (const Error& e) {
          s.status = "화질 설정 저장 실패 · " + e.message();
        }
      }
    }
  }
  for (auto& [id, participant] : s.participants) {
    if (!participant.input_channel) continue;
    try {
      co_await send_channel_text(participant.input_channel, m.dump());
    } catch (const Error&) {
    }
    break;
  }
  co_return true;
}

Task<bool> on_command(Session& s, std::string line) {
  try {
    co_return co_await handle_session_command(s, std::move(line));
  } catch (const NetworkLost&) {
    throw;
  } catch (const OperatorUnavailable&) {
    throw;
  } catch (const Error& e) {
    show(s, e.message());
    print_error(s, e.message());
  }
  co_return true;
}

Task<bool> on_file_request(Session& s, const event::FileRequest& e) {
  if (s.paused) {
    show(s, "일시정지 중에는 전송할 수 없습니다.");
    co_return true;
  }
  auto it = s.participants.find(e.peer_id);
  if (it == s.participants.end()) {
    show(s, "상대방의 연결이 종료되었습니다.");
    co_return true;
  }
  if (!it->second.files_channel) {
    show(s, "파일 채널이 닫혔습니다.");
    co_return true;
  }
  show(s, "이 빌드에는 파일 전송 기능이 없습니다.");
  co_return true;
}

// Test builds' measuring console operator: prints a text that arrived on a file channel.
void trace_channel_text(const Session& s, std::string_view prefix, const std::vector<std::uint8_t>& bytes) {
  print_line(s, std::string(prefix) + std::string(bytes.begin(), bytes.end()));
}

// True for {"type":"batch-cap","fileClipboard":1} with the integer 1.
bool is_file_clipboard_message(const nlohmann::json& m) {
  if (!m.is_object() || message_text(m, "type") != "batch-cap") return false;
  auto it = m.find("fileClipboard");
  return it != m.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

Task<> on_channel_message(Session& s, const event::ChannelMessage& e) {
  if (!e.bytes) co_return;
  if (!e.is_files) {
    if (!e.is_text || e.bytes->size() > kMaxChannelMessage) co_return;
    nlohmann::json m = nlohmann::json::parse(e.bytes->begin(), e.bytes->end(), nullptr, false);
    if (m.is_discarded()) co_return;
    co_await handle_control_message(s, e.peer_id, std::move(m));
    co_return;
  }
  if (s.is_host && e.is_text) {
    const nlohmann::json m = nlohmann::json::parse(e.bytes->begin(), e.bytes->end(), nullptr, false);
    auto it = s.participants.find(e.peer_id);
    if (is_file_clipboard_message(m) && it != s.participants.end() && !it->second.clipboard_requested &&
        it->second.connection) {
      it->second.clipboard_requested = true;
      const auto executor = co_await asio::this_coro::executor;
      spawn_task(executor, setup_clipboard_files_channel(e.peer_id, it->second.connection, s.events));
    }
  }
  if (s.console_diagnostics && e.is_text) trace_channel_text(s, "FILES ", *e.bytes);
  // What the file channel carries beyond the capability is the file transfer's, which this
  // build does not carry.
}

}  // namespace

Task<bool> handle_session_event(Session& s, SessionEvent event) {
  if ((s.console_host || s.remote_console) && file_traffic(event)) co_return true;
  switch (event.index()) {
    case 0:
      co_return co_await on_local_description(s, std::move(std::get<event::LocalDescription>(event)));
    case 1: {
      auto& e = std::get<event::ClipboardChannelOpened>(event);
      auto it = s.participants.find(e.peer_id);
      if (it != s.participants.end() && !it->second.clipboard_channel) it->second.clipboard_channel = std::move(e.channel);
      co_return true;
    }
    case 2: {
      auto& e = std::get<event::ClipboardMessage>(event);
      auto it = s.participants.find(e.peer_id);
      if (it == s.participants.end() || !it->second.clipboard_channel ||
          e.channel.lock() != it->second.clipboard_channel) {
        co_return true;
      }
      if (s.console_diagnostics && e.is_text && e.bytes) trace_channel_text(s, "CLIPBOARD ", *e.bytes);
      show(s, "이 빌드에는 파일 클립보드 기능이 없습니다.");
      co_return true;
    }
    case 3:
      // No virtual-file paste is ever pending without the file clipboard.
      co_return true;
    case 4: {
      if (s.is_host || s.participants.empty()) co_return true;
      auto& host = s.participants.begin()->second;
      if (!host.connection) co_return true;
      try {
        host.connection->request_keyframe(std::get<event::KeyframeRequest>(event).media_ssrc);
      } catch (const Error&) {
        // The next keyframe request comes with the next loss.
      }
      co_return true;
    }
    case 5: {
      if (s.is_host) co_return true;
      const auto& e = std::get<event::SelectMonitor>(event);
      for (auto& [id, participant] : s.participants) {
        if (!participant.input_channel) continue;
        co_await send_channel_text(participant.input_channel, msg::select_monitor(e.monitor_id));
        break;
      }
      co_return true;
    }
    case 6:
      co_return co_await on_command(s, std::move(std::get<event::Command>(event).line));
    case 7:
      co_return co_await on_file_request(s, std::get<event::FileRequest>(event));
    case 8:
      throw Error("상담 화면을 열 수 없습니다. " + std::get<event::ViewerFailed>(event).reason);
    case 9: {
      auto& e = std::get<event::ChannelOpened>(event);
      auto it = s.participants.find(e.peer_id);
      if (it == s.participants.end()) co_return true;
      if (e.is_files) {
        it->second.files_channel = std::move(e.channel);
      } else {
        if (it->second.input_channel) s.clipboard_setting_sent.erase(e.peer_id);
        it->second.input_channel = std::move(e.channel);
      }
      co_return true;
    }
    case 10:
      co_await on_channel_message(s, std::get<event::ChannelMessage>(event));
      co_return true;
    case 11:
      co_return co_await on_viewer_input(s, std::move(std::get<event::ViewerInput>(event).message));
    case 12:
      co_return co_await on_viewer_request(s, std::move(std::get<event::ViewerRequest>(event).message));
  }
  co_return true;
}

}  // namespace qb::call
