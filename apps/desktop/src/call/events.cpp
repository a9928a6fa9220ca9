#include <utility>

#include "base/error.h"
#include "base/json_message.h"
#include "call/file_clipboard_session.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"
#include "profile/device.h"
#include "profile/quality.h"

namespace qb::call {
namespace {

// Shows a failure that leaves the session running.
void show(Session& s, const std::string& text) { s.status = text; }

// File and file-clipboard traffic, which a console-desktop session never acts on.
bool is_file_traffic(const auto&) { return false; }
bool is_file_traffic(const event::ClipboardChannelOpened&) { return true; }
bool is_file_traffic(const event::ClipboardMessage&) { return true; }
bool is_file_traffic(const event::VirtualFilesRequested&) { return true; }
bool is_file_traffic(const event::FileRequest&) { return true; }
bool is_file_traffic(const event::ChannelOpened& e) { return e.is_files; }
bool is_file_traffic(const event::ChannelMessage& e) { return e.is_files; }

bool clipboard_chord(const nlohmann::json& m) {
  if (message_text(m, "type") != "chord" || !message_flag(m, "ctrl")) return false;
  if (message_flag(m, "alt") || message_flag(m, "shift")) return false;
  const std::string key = message_text(m, "key");
  return key == "C" || key == "V";
}

// The first control channel towards the host, or null.
const ChannelHandle* host_input_channel(Session& s) {
  for (auto& [id, p] : s.participants) {
    if (p.link && p.link->input_channel) return &p.link->input_channel;
  }
  return nullptr;
}

// Test builds' measuring console operator: prints a text that arrived on a file channel.
void trace_channel_text(const Session& s, std::string_view prefix, const std::vector<std::uint8_t>& bytes) {
  print_line(s, std::string(prefix) + std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// The exchange belongs to the connection entry: once the entry is gone (or was rebuilt), its
// result is dropped.
Task<bool> on_event(Session& s, event::LocalDescription e) {
  PeerLink* link = find_link(s, e.peer_id);
  if (link == nullptr || !link->negotiation) co_return true;
  link->negotiation.reset();
  Participant& peer = *find_participant(s, e.peer_id);
  if (auto* failure = std::get_if<Error>(&e.description)) {
    if (!s.is_host) throw *failure;
    s.status = "상담원 연결 실패 · " + failure->message();
    queue_signal(s, msg::reject(e.peer_id));
    co_await remove_participant(s, e.peer_id);
    co_return true;
  }
  const bool relay_retry = std::exchange(peer.relay_retry, false);
  queue_signal(s, msg::signal(e.peer_id, std::get<nlohmann::json>(e.description), relay_retry));
  co_return true;
}

Task<bool> on_event(Session& s, event::ViewerInput e) {
  nlohmann::json m = std::move(e.message);
  if (s.is_host || s.paused || !m.is_object()) co_return true;
  if (m.contains("epoch")) {
    if (auto epoch = message_count(m, "epoch")) {
      if (!s.control_holder || *epoch != s.epoch) co_return true;
    } else if (s.control_holder) {
      co_return true;
    }
  }
  const bool chord = clipboard_chord(m);
  if (chord) {
    const Participant* holder = s.control_holder ? find_participant(s, *s.control_holder) : nullptr;
    if (s.remote_console || s.clipboard_off || (holder != nullptr && holder->clipboard_disabled)) {
      co_return true;
    }
    // A chord typed while another program or the viewer's own text fields have the keyboard is
    // not meant for the remote clipboard; the file clipboard's part of it may take it.
    if (s.clipboard_window != nullptr) {
      if (!s.clipboard_system.foreground_is_own_input_window()) co_return true;
      const file_clipboard::ChordStep step = co_await run_file_clipboard_chord(s, m);
      if (step != file_clipboard::ChordStep::forward) co_return true;
    }
  }
  if (!s.control_holder) co_return true;
  PeerLink* link = find_link(s, *s.control_holder);
  if (link == nullptr || !link->input_channel) co_return true;
  if (chord && s.clipboard_window != nullptr && message_text(m, "key") == "V") {
    // The operator's text reaches the host's clipboard before the paste it is meant for.
    try {
      co_await sync_before_paste(s, link->input_channel, m);
    } catch (const Error& failure) {
      show(s, failure.message());
      co_return true;
    }
  }
  m["epoch"] = s.epoch;
  try {
    co_await send_channel_text(link->input_channel, m.dump());
  } catch (const Error&) {
    // A lost input event is not worth ending the session.
  }
  co_return true;
}

Task<bool> on_event(Session& s, event::ViewerRequest e) {
  const nlohmann::json m = std::move(e.message);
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
  if (const ChannelHandle* channel = host_input_channel(s)) {
    try {
      co_await send_channel_text(*channel, m.dump());
    } catch (const Error&) {
    }
  }
  co_return true;
}

Task<bool> on_event(Session& s, event::Command e) {
  // Test builds' measuring console operator has no viewer window: a JSON object typed on its
  // console goes to the host as the viewer's message would ("quality", "viewer-visibility"), and
  // a chord as the viewer's input does.
  if (s.console_diagnostics && !s.is_host && e.line.starts_with('{')) {
    nlohmann::json m = nlohmann::json::parse(e.line, nullptr, false);
    if (m.is_object() && message_text(m, "type") == "chord") {
      Task<bool> typed = on_event(s, event::ViewerInput{std::move(m)});
      co_return co_await std::move(typed);
    }
    if (m.is_object()) {
      // Built before the wait: GCC 12 mishandles temporaries inside a co_await expression.
      Task<bool> forwarded = on_event(s, event::ViewerRequest{std::move(m)});
      co_return co_await std::move(forwarded);
    }
  }
  try {
    co_return co_await handle_session_command(s, std::move(e.line));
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

Task<bool> on_event(Session& s, event::FileRequest e) {
  try {
    // The task is made before it is awaited: GCC 12 mishandles a by-value argument built inside
    // the co_await expression.
    Task<> request = carry_out_file_request(s, std::move(e));
    co_await std::move(request);
  } catch (const Error& failure) {
    show(s, failure.message());
  }
  co_return true;
}

Task<bool> on_event(Session& s, event::ChannelMessage e) {
  if (!e.bytes) co_return true;
  if (!e.is_files) {
    if (!e.is_text || e.bytes->size() > kMaxChannelMessage) co_return true;
    nlohmann::json m = nlohmann::json::parse(e.bytes->begin(), e.bytes->end(), nullptr, false);
    if (m.is_discarded()) co_return true;
    co_await handle_control_message(s, e.peer_id, std::move(m));
    co_return true;
  }
  if (s.is_host && e.is_text) {
    const nlohmann::json m = nlohmann::json::parse(e.bytes->begin(), e.bytes->end(), nullptr, false);
    PeerLink* link = find_link(s, e.peer_id);
    if (file_clipboard::offers_file_clipboard(m) && link != nullptr && !link->clipboard_requested && link->connection) {
      link->clipboard_requested = true;
      const auto executor = co_await asio::this_coro::executor;
      link->clipboard_setup =
          OwnedTask(spawn_task(executor, setup_clipboard_files_channel(e.peer_id, link->connection, s.events)));
    }
  }
  if (s.console_diagnostics && e.is_text) trace_channel_text(s, "FILES ", *e.bytes);
  Task<> routed = route_files_message(s, std::move(e));
  co_await std::move(routed);
  co_return true;
}

Task<bool> on_event(Session& s, event::ClipboardChannelOpened e) {
  PeerLink* link = find_link(s, e.peer_id);
  if (link != nullptr && !link->clipboard_channel) {
    link->clipboard_channel = std::move(e.channel);
    co_return true;
  }
  // The clipboard slot is never replaced: a second channel for the peer is closed.
  e.refused->store(true);
  if (e.channel) {
    try {
      e.channel->close();
    } catch (const Error&) {
    }
  }
  co_return true;
}

Task<bool> on_event(Session& s, event::ClipboardMessage e) {
  PeerLink* link = find_link(s, e.peer_id);
  if (link == nullptr || !link->clipboard_channel || e.channel.lock() != link->clipboard_channel) co_return true;
  if (s.console_diagnostics && e.is_text && e.bytes) trace_channel_text(s, "CLIPBOARD ", *e.bytes);
  co_await handle_clipboard_message(s, std::move(e));
  co_return true;
}

Task<bool> on_event(Session& s, event::VirtualFilesRequested e) {
  co_await handle_virtual_files_requested(s, e.paste_id);
  co_return true;
}

Task<bool> on_event(Session& s, event::KeyframeRequest e) {
  if (s.is_host) co_return true;
  PeerLink* host = first_link(s);
  if (host == nullptr || !host->connection) co_return true;
  try {
    host->connection->request_keyframe(e.media_ssrc);
  } catch (const Error&) {
    // The next keyframe request comes with the next loss.
  }
  co_return true;
}

Task<bool> on_event(Session& s, event::SelectMonitor e) {
  if (s.is_host) co_return true;
  if (const ChannelHandle* channel = host_input_channel(s)) {
    co_await send_channel_text(*channel, msg::select_monitor(e.monitor_id));
  }
  co_return true;
}

Task<bool> on_event(Session&, event::ViewerFailed e) {
  throw Error("상담 화면을 열 수 없습니다. " + e.reason);
  co_return false;
}

Task<bool> on_event(Session& s, event::ChannelOpened e) {
  Participant* peer = find_participant(s, e.peer_id);
  if (peer == nullptr || !peer->link) co_return true;
  if (e.is_files) {
    peer->link->files_channel = std::move(e.channel);
  } else {
    if (peer->link->input_channel) peer->clipboard_setting_sent = false;
    peer->link->input_channel = std::move(e.channel);
  }
  co_return true;
}

Task<bool> handle_session_event(Session& s, SessionEvent event) {
  const bool file_traffic = std::visit([](const auto& e) { return is_file_traffic(e); }, event);
  if ((s.console_host || s.remote_console) && file_traffic) co_return true;
  // Built before the wait: GCC 12 mishandles temporaries inside a co_await expression.
  Task<bool> handled = std::visit([&s](auto& e) { return on_event(s, std::move(e)); }, event);
  co_return co_await std::move(handled);
}

}  // namespace qb::call
