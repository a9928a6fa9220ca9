#include "call/session.h"

#include <cstdio>

#include "base/error.h"
#include "call/customer_prompt.h"
#include "call/held_input.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {

std::unique_ptr<Session> new_session(bool host, bool fixture, main::SignalingSender signaling,
                                     main::SessionSender events, main::FrameSender frames, bool window_session,
                                     WatchSender<main::ViewerDisplay> viewer_display, bool console_host) {
  auto s = std::make_unique<Session>();
  s->is_host = host;
  s->fixture = fixture;
  s->window_session = window_session;
  s->console_host = console_host;
  s->signaling = std::move(signaling);
  s->events = std::move(events);
  s->frames = std::move(frames);
  s->viewer_display = std::move(viewer_display);
  s->video_counters = std::make_shared<rtc::VideoCounters>();
  s->pause_flag = std::make_shared<std::atomic<bool>>(false);
  s->ask_customer = ask_customer_approval;
  if (host && !console_host) s->monitors = list_monitors(fixture);
  return s;
}

void set_pause_flag_record(Session& s, std::shared_ptr<std::atomic<bool>> flag) {
  s.pause_flag = std::move(flag);
  s.paused = s.pause_flag->load();
}

bool has_console_link(const Session& s) { return s.console_link != nullptr; }

bool first_frame_sent(const Session& s, const std::string& id) {
  // The host screen cycle marks every picture it sends on the participant's video record.
  auto it = s.participants.find(id);
  return it != s.participants.end() && it->second.video && it->second.video->first_frame.has_value();
}

void set_flag_all_peers(Session&) {
  // Transfer states carry the pause flag; participants get one when the file channel is bound.
}

namespace {

// One console line through the session's hook, or straight to `stream`.
void write_console_line(const std::function<void(std::string_view)>& hook, std::FILE* stream, std::string_view line) {
  if (hook) {
    hook(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_line(const Session& s, std::string_view line) { write_console_line(s.print_line, stdout, line); }

void print_error(const Session& s, std::string_view line) { write_console_line(s.print_error, stderr, line); }

void queue_signal(Session& s, nlohmann::json message) {
  switch (s.signaling.try_send(std::move(message))) {
    case SendStatus::Ok:
      return;
    case SendStatus::Full:
      throw Error("연결 서버로 보낼 메시지가 밀려 있습니다.");
    case SendStatus::Closed:
      throw Error("연결 서버로 보내는 통로가 닫혔습니다.");
  }
}

Task<> send_channel_text(const ChannelHandle& channel, std::string text) {
  if (!channel) throw Error("입력 채널 연결 중");
  channel->send_text(text);
  co_return;
}

void release_input(Session& s) {
  if (s.console_link) {
    // The console link's input queue belongs to the desktop console client.
    throw Error("로컬 콘솔 연결이 종료되었습니다.");
  }
  if (s.console_host) return;
  s.support_drag = 0;
  const std::uint32_t held = held_buttons().exchange(0);
  if (held != 0 && !s.fixture) inject_button_release(held);
}

namespace {

// Takes the participant out of the table; its connection closes in the background, so removing
// a participant never waits for the WebRTC stack's shutdown.
void drop_participant_entry(Session& s, std::unordered_map<std::string, Participant>::iterator it) {
  if (!s.is_host) reset_after_removal(s.diagnostics);
  rtc::PeerConnectionPtr connection = std::move(it->second.connection);
  s.participants.erase(it);
  if (connection) {
    const Executor executor = connection->executor();
    spawn_task(executor, close_peer_task(std::move(connection)));
  }
}

}  // namespace

void remove_peer(Session& s, const std::string& id) {
  s.connecting_peers.erase(id);
  auto it = s.participants.find(id);
  if (it == s.participants.end()) return;
  drop_participant_entry(s, it);
}

Task<> remove_participant(Session& s, std::string id) {
  if (s.control_candidate == id) s.control_candidate.reset();
  s.one_step.erase(id);
  s.support_ready.erase(id);
  std::erase_if(s.others, [&](const auto& pair) { return pair.first == id; });
  s.support_state.reset();
  s.connecting_peers.erase(id);
  s.relay_retried.erase(id);
  s.clipboard_disabled.erase(id);
  s.clipboard_setting_sent.erase(id);
  if (auto task = s.negotiation_tasks.find(id); task != s.negotiation_tasks.end()) {
    task->second.abort();
    s.negotiation_tasks.erase(task);
  }
  if (s.file_clipboard_peer == id) {
    s.file_clipboard_peer.reset();
    s.file_clipboard_lease.clear();
  }
  if (!s.is_host && s.ready_peers.contains(id)) s.control_requested = false;
  s.recovery_times.erase(id);
  s.access.pending_challenges.erase(id);
  s.access.password_authenticated.erase(id);
  s.approved.erase(id);
  s.request_names.erase(id);
  s.request_deadlines.erase(id);
  s.first_screen_deadlines.erase(id);
  s.control_requests.erase(id);
  s.ready_peers.erase(id);
  if (s.is_host && s.ready_peers.empty()) {
    s.ice_retry_at.reset();
    s.ice_retry_count = 0;
    s.ice_servers.reset();
    s.ice_received.reset();
    s.ice_requested = false;
  }
  s.pending_offers.erase(id);
  if (s.control_holder == id) {
    if (s.is_host) {
      try {
        release_input(s);
      } catch (const Error&) {
        s.console_link.reset();
      }
    }
    s.clipboard_peer.reset();
    s.control_holder.reset();
  }
  if (auto it = s.participants.find(id); it != s.participants.end()) drop_participant_entry(s, it);
  if (s.console_host && s.approved.empty()) {
    s.console_link.reset();
    s.monitors.clear();
    s.display_encoders.clear();
  }
  print_line(s, "LEFT " + id);
  co_return;
}

}  // namespace qb::call
