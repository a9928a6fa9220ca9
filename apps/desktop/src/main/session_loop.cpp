#include "main/session_loop.h"

#include <algorithm>
#include <array>
#include <random>

#include "base/error.h"
#include "call/session.h"
#include "base/json_message.h"
#include "main/loop_rules.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;

enum Arm : int { kStop, kWriter, kLimit, kCheck, kPrepare, kTick, kSignal, kEvent, kScreen, kArms };

int random_start() {
  thread_local std::mt19937 rng(std::random_device{}());
  return std::uniform_int_distribution<int>(0, kArms - 1)(rng);
}

// Puts a message into the outgoing queue without waiting; the queue's own error when it cannot.
void send_or_throw(SignalingSender& queue, nlohmann::json message) {
  switch (queue.try_send(std::move(message))) {
    case SendStatus::Ok:
      return;
    case SendStatus::Full:
      throw Error("no available capacity");
    case SendStatus::Closed:
      throw Error("channel closed");
  }
}

// The operator's viewer display cell follows the session's control state.
void sync_viewer_control(call::Session& s) {
  const bool active = s.control_holder.has_value() && !s.paused;
  auto current = s.viewer_display.get();
  if (current.display_list.is_null()) return;  // nothing published yet
  const bool change = current.control_active ? (!active || current.epoch != s.epoch) : active;
  if (!change) return;
  current.control_active = active;
  current.epoch = s.epoch;
  s.viewer_display.send(std::move(current));
}

// First-screen deadlines at one tick: ids that missed them.
std::vector<std::string> missed_first_screens(call::Session& s, Clock::time_point now) {
  std::vector<std::string> missed;
  for (auto& [id, peer] : s.participants) {
    if (!peer.awaiting_media) continue;
    bool arrived;
    if (s.is_host) {
      arrived = call::first_frame_sent(s, id);
    } else {
      arrived = s.video_counters && s.video_counters->decoded_frames.load() > 0;
    }
    if (arrived) {
      peer.awaiting_media.reset();
    } else if (now - *peer.awaiting_media >= 60s) {
      missed.push_back(id);
    }
  }
  return missed;
}

// The window's view of the session: what changed since it last looked.
void publish_snapshot(SessionLoopInputs& in, call::Session& s) {
  if (in.window != nullptr && in.window->state) in.window->state->send_if_changed(call::snapshot_session(s));
}

}  // namespace

Task<> run_session_loop(SessionLoopInputs in) {
  call::Session& s = *in.session;
  Liveness liveness;
  const auto start = s.now();
  Interval check(start, 15s), tick(start, 180ms), screen(start, 10ms);

  for (;;) {
    if (!s.is_host) sync_viewer_control(s);
    const auto now = s.now();
    std::array<bool, kArms> armed{};
    armed[kStop] = armed[kWriter] = armed[kPrepare] = armed[kTick] = armed[kSignal] = armed[kEvent] = true;
    armed[kLimit] = !(in.password_access || (in.host && s.stable));
    armed[kCheck] = in.session_check.has_value();
    armed[kScreen] = call::host_screen_armed(s);

    auto ready = [&](int arm) -> bool {
      switch (arm) {
        case kStop: return in.stop->has_changed() || in.stop->senders_gone();
        case kWriter: return in.writer.finished();
        case kLimit: return now >= in.limit;
        case kCheck: return check.due(now);
        case kPrepare: return in.file_preparation->has_changed();
        case kTick: return tick.due(now);
        case kSignal: return !in.reading->empty() || in.reading->senders_gone();
        case kEvent: return !in.session_queue->empty();
        case kScreen: return screen.due(now);
      }
      return false;
    };
    int fired = -1;
    const int first = random_start();
    for (int k = 0; k < kArms && fired < 0; ++k) {
      const int arm = (first + k) % kArms;
      if (armed[arm] && ready(arm)) fired = arm;
    }
    if (fired < 0) {
      // Nothing is ready: wait until something may be, then poll again.
      Clock::time_point wake = tick.next();
      if (armed[kLimit]) wake = std::min(wake, in.limit);
      if (armed[kCheck]) wake = std::min(wake, check.next());
      if (armed[kScreen]) wake = std::min(wake, screen.next());
      co_await (in.stop->wait_for_change() || in.writer.join() || in.file_preparation->wait_for_change() ||
                in.reading->wait_ready() || in.session_queue->wait_ready() || s.clock.sleep_until(wake));
      continue;
    }

    switch (fired) {
      case kStop:
        // What the session recorded since the last tick (the PC it reached) is the window's to
        // keep when the user stops it.
        publish_snapshot(in, s);
        co_return;
      case kWriter: {
        // A server that closed the connection also ends the writer (its sends fail from then
        // on); the close, already read, decides how the session ends.
        auto item = in.reading->try_recv();
        if (item && item->kind == SignalingItem::Kind::Close && !close_means_lost(item->close_code)) co_return;
        throw NetworkLost();
      }
      case kLimit:
        co_return;
      case kCheck:
        // The console side is watched through the desktop console link, which this build does
        // not make; without it the console counts as alive.
        check.take(now);
        break;
      case kPrepare:
        in.file_preparation->mark_seen();
        co_await call::await_file_preparation(s);
        break;
      case kTick: {
        tick.take(now);
        co_await call::await_file_preparation(s);
        co_await call::run_session_tick(s);
        for (const auto& id : missed_first_screens(s, s.now())) {
          if (!s.is_host) throw Error("첫 화면을 60초 안에 받지 못했습니다. 다시 접속하세요.");
          send_or_throw(s.signaling, nlohmann::json{{"reason", "media-timeout"}, {"to", id}, {"type", "reject"}});
          co_await call::remove_participant(s, id);
          s.status = "60초 안에 화면이 연결되지 않아 해당 요청을 종료했습니다.";
        }
        const LivenessTick live = liveness_tick(liveness, s.now());
        if (live.lost) throw NetworkLost();
        if (live.heartbeat) {
          if (in.heartbeat.try_send(nlohmann::json{{"n", *live.heartbeat}, {"type", "heartbeat"}}) != SendStatus::Ok) {
            throw NetworkLost();
          }
        }
        if (live.delayed) s.signaling_delayed = *live.delayed;
        if (in.window != nullptr && in.window->state) {
          call::record_connection(s);
          publish_snapshot(in, s);
        }
        break;
      }
      case kSignal: {
        auto item = in.reading->try_recv();
        if (!item || item->kind == SignalingItem::Kind::Ended) throw NetworkLost();
        if (item->kind == SignalingItem::Kind::Close) {
          if (close_means_lost(item->close_code)) throw NetworkLost();
          co_return;
        }
        if (item->kind != SignalingItem::Kind::Text) break;
        nlohmann::json message = parse_signaling_text(item->text);
        const std::string type = message_type(message);
        if (type == "heartbeat") {
          liveness_acknowledged(liveness, message_count(message, "n"), s.now());
          break;
        }
        if (type == "joined") {
          const bool heartbeat = message_flag(message, "heartbeat");
          liveness_joined(liveness, heartbeat, in.session_check.has_value(), s.now());
        }
        // The stop signal still wins while the session handles the message.
        auto handled =
            co_await (catching(call::run_session_signal(s, std::move(message))) || in.stop->wait_for_change());
        if (handled.index() == 1) {
          publish_snapshot(in, s);
          co_return;
        }
        if (auto failure = std::get<0>(handled)) std::rethrow_exception(failure);
        break;
      }
      case kEvent: {
        auto event = in.session_queue->try_recv();
        if (!event) break;
        if (!co_await call::handle_session_event(s, std::move(*event))) co_return;
        break;
      }
      case kScreen:
        screen.take(now);
        co_await call::run_host_screen(s);
        break;
    }
  }
}

}  // namespace qb::main
