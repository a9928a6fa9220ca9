/*
 * Builds a session, looks up its peers, and takes them out again one by one or all at the end.
 * Lookups return pointers into the participants map, and the counts and removals work on the same
 * map. A removal first clears what the session remembers of the peer, then hands its connection to
 * a background close recorded in `closing`. close_participants stops the peers' tasks, closes the
 * remaining connections in turn and finally waits for those background closes.
 */
#include "call/session.h"

#include <algorithm>
#include <cstdio>

#include "base/error.h"
#include "call/customer_prompt.h"
#include "call/host_screen.h"
#include "call/session_internal.h"
#include "call/transport.h"
#include "screen/held_buttons.h"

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
  // A flag of the session's own, so `pause_flag` is not null before set_pause_flag_record replaces
  // it.
  s->pause_flag = std::make_shared<std::atomic<bool>>(false);
  s->ask_customer = ask_customer_approval;
  if (host && !console_host) s->monitors = screen::list_monitors(fixture);
  return s;
}

// The flag must not be null, because it is read at once. The read goes through the session's
// member, since the parameter is empty after the move.
void set_pause_flag_record(Session& s, std::shared_ptr<std::atomic<bool>> flag) {
  s.pause_flag = std::move(flag);
  s.paused = s.pause_flag->load();
}

// The map's transparent comparison finds a string_view without building a string. The pointer
// stays good until this peer's record is erased; adding or erasing other peers does not move it.
Participant* find_participant(Session& s, std::string_view id) {
  auto it = s.participants.find(id);
  return it == s.participants.end() ? nullptr : &it->second;
}

const Participant* find_participant(const Session& s, std::string_view id) {
  auto it = s.participants.find(id);
  return it == s.participants.end() ? nullptr : &it->second;
}

PeerLink* find_link(Session& s, std::string_view id) {
  Participant* p = find_participant(s, id);
  // Points inside the record's optional, so it dangles once the link is dropped, even though the
  // record stays.
  return p != nullptr && p->link ? &*p->link : nullptr;
}

// First means lowest id in byte order, the order of the map.
PeerLink* first_link(Session& s) {
  for (auto& [id, p] : s.participants) {
    if (p.link) return &*p.link;
  }
  return nullptr;
}

std::size_t link_count(const Session& s) {
  return std::count_if(s.participants.begin(), s.participants.end(), [](const auto& p) { return p.second.link.has_value(); });
}

std::size_t approved_count(const Session& s) {
  return std::count_if(s.participants.begin(), s.participants.end(),
                       [](const auto& p) { return p.second.approved_name.has_value(); });
}

bool any_participant(const Session& s, bool Participant::*flag) {
  return std::any_of(s.participants.begin(), s.participants.end(), [flag](const auto& p) { return p.second.*flag; });
}

bool customer_asked(const Session& s) {
  return std::any_of(s.participants.begin(), s.participants.end(),
                     [](const auto& p) { return p.second.request_name.has_value() || p.second.asks_control; });
}

// Erases a record only when nothing of its admission or connection is left. One that holds just a
// request_deadline, for instance, stays.
void forget_unadmitted(Session& s, const std::string& id) {
  auto it = s.participants.find(id);
  if (it == s.participants.end()) return;
  const Participant& p = it->second;
  if (p.request_name || p.request_deadline || p.challenge || p.approved_name || p.ready || p.link) return;
  s.participants.erase(it);
}

bool first_frame_sent(const Session& s, const std::string& id) {
  // Delivery marks the first packet written under the current stream settings.
  const Participant* p = find_participant(s, id);
  return p != nullptr && p->link && p->link->stream && p->link->stream->since.has_value();
}

namespace {

// One console line through the session's hook, or straight to `stream`.
void write_console_line(const std::function<void(std::string_view)>& hook, std::FILE* stream, std::string_view line) {
  // A hook gets the line without a newline; only the stream path adds one and flushes.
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

std::function<void(std::string_view)> console_writer(const Session& s, bool error) {
  // Captures a copy of the hook instead of the session, so the writer may outlive it.
  return [hook = error ? s.print_error : s.print_line, error](std::string_view line) {
    write_console_line(hook, error ? stderr : stdout, line);
  };
}

void queue_signal(Session& s, nlohmann::json message) {
  // Does not wait for room in the queue: a full or closed one throws to the caller.
  switch (s.signaling.try_send(std::move(message))) {
    case SendStatus::Ok:
      return;
    case SendStatus::Full:
      throw Error("연결 서버로 보낼 메시지가 밀려 있습니다.");
    case SendStatus::Closed:
      throw Error("연결 서버로 보내는 통로가 닫혔습니다.");
  }
}

// The coroutine owns its text but only refers to the channel handle, which the caller must keep
// until the body has run.
Task<> send_channel_text(const ChannelHandle& channel, std::string text) {
  if (!channel) throw Error("입력 채널 연결 중");
  channel->send_text(text);
  co_return;
}

void release_input(Session& s) {
  // With a console link the release goes there alone. A console host without one returns below, so
  // the system's own input is left untouched.
  if (s.console_link) {
    console::send_console_release(*s.console_link);
    return;
  }
  if (s.console_host) return;
  s.support_drag = {};
  screen::release_held_buttons(s.fixture, *s.screen_devices.input_desktop);
}

namespace {

// Ends the connection entry: its tasks stop, and its connection closes in the background (kept
// in `closing`), so removing a peer never waits for the WebRTC stack's shutdown.
void drop_link(Session& s, std::optional<PeerLink>& link) {
  if (!link) return;
  if (!s.is_host) reset_after_removal(s.diagnostics);
  // Taken out before the reset, which destroys the link and its tasks, so the connection survives
  // to be closed separately.
  rtc::PeerConnectionPtr connection = std::move(link->connection);
  link.reset();
  // Pruned at each drop, so repeated rebuilds do not pile up finished handles.
  std::erase_if(s.closing, [](const TaskHandle& task) { return task.finished(); });
  if (connection) {
    // Read before the move below leaves `connection` empty; within one call the order of the
    // arguments would not be fixed.
    const Executor executor = connection->executor();
    s.closing.push_back(spawn_task(executor, close_peer_task(std::move(connection))));
  }
}

}  // namespace

void remove_peer(Session& s, const std::string& id) {
  if (Participant* p = find_participant(s, id)) {
    drop_link(s, p->link);
    // The file transfer belonged to that connection; a rebuilt one starts afresh.
    p->transfer = files::new_transfer_state();
  }
}

// The id is taken by value because a caller may pass a string held in the session, such as
// control_holder, which is cleared on the way.
Task<> remove_participant(Session& s, std::string id) {
  if (s.control_candidate == id) s.control_candidate.reset();
  std::erase_if(s.others, [&](const auto& pair) { return pair.first == id; });
  s.support_state.reset();
  if (s.file_clipboard.peer_id == id) files::reset_transfer_context_for_peer(s.file_clipboard, std::nullopt);
  // The operator's own join request expires under its own id.
  if (id == s.address) s.approval_deadline.reset();
  std::optional<Participant> gone;
  if (auto it = s.participants.find(id); it != s.participants.end()) {
    // Moved out before the erase: the checks below no longer count this peer, yet its link is
    // still there to drop. With one approved operator leaving, approved_count is already 0.
    gone = std::move(it->second);
    s.participants.erase(it);
  }
  if (!s.is_host && gone && gone->ready) s.control_requested = false;
  // ICE state is shared by the host's operators, so it is cleared only when no ready one remains.
  // If one of two ready operators leaves, the servers stay.
  if (s.is_host && !any_participant(s, &Participant::ready)) {
    s.ice_retry_at.reset();
    s.ice_retry_count = 0;
    s.ice_servers.reset();
    s.ice_received.reset();
    s.ice_requested = false;
  }
  // Must come before the console link is dropped further down, since the release of held buttons
  // may have to travel over it.
  if (s.control_holder == id) {
    if (s.is_host) {
      try {
        release_input(s);
      } catch (const Error&) {
        // A link that takes no release any more is of no use either.
        s.console_link.reset();
      }
    }
    s.clipboard_peer.reset();
    s.control_holder.reset();
  }
  if (gone) drop_link(s, gone->link);
  // The console host's screen is released with its last operator.
  if (s.console_host && approved_count(s) == 0) {
    s.console_link.reset();
    s.monitors.clear();
    drop_display_encoders(s);
  }
  print_line(s, "LEFT " + id);
  co_return;
}

Task<> close_participants(Session& s) {
  std::vector<TaskHandle> stopped;
  for (auto& [id, p] : s.participants) {
    if (!p.link) continue;
    for (OwnedTask* task : {&p.link->negotiation, &p.link->recovery, &p.link->clipboard_setup}) {
      if (!*task) continue;
      // The handle is taken before the reset, as it is needed for the join. All tasks are reset
      // first and joined afterwards, so they wind down together.
      stopped.push_back(task->handle());
      task->reset();
    }
  }
  // Their copies of the connection and the queues are gone once they have ended.
  for (const TaskHandle& task : stopped) co_await task.join();
  // Starts from begin() on each pass and erases before waiting, so no iterator is held across a
  // suspension.
  while (!s.participants.empty()) {
    auto it = s.participants.begin();
    rtc::PeerConnectionPtr connection = it->second.link ? std::move(it->second.link->connection) : nullptr;
    s.participants.erase(it);
    if (connection) co_await close_peer_task(std::move(connection));
  }
  // Moved into a local, so the loop's vector cannot change while it waits.
  std::vector<TaskHandle> closing = std::move(s.closing);
  s.closing.clear();
  for (const TaskHandle& task : closing) co_await task.join();
}

}  // namespace qb::call
