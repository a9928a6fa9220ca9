// A session wired to real queues, with a clock the test moves and console lines captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "call/session.h"
#include "rtc/peer_connection.h"

namespace qb::call::testing {

struct Harness {
  explicit Harness(bool host, bool window = true) {
    rtc::keep_peer_traffic_on_loopback(true);
    auto [sig_tx, sig_rx] = main::new_signaling_queue();
    auto [ev_tx, ev_rx] = main::new_session_queue();
    auto [fr_tx, fr_rx] = main::new_frame_queue();
    auto [view_tx, view_rx] = make_watch(main::ViewerDisplay{});
    outgoing = std::move(sig_rx);
    events = std::move(ev_rx);
    frames = std::move(fr_rx);
    viewer = std::move(view_rx);
    // The fixture flag keeps the host off the system's monitor list; tests clear it when they
    // need the plain console host.
    session = new_session(host, true, std::move(sig_tx), std::move(ev_tx), std::move(fr_tx), window,
                          std::move(view_tx), false);
    session->fixture = false;
    session->clock.now = [this] { return now; };
    session->print_line = [this](std::string_view line) { out.emplace_back(line); };
    session->print_error = [this](std::string_view line) { err.emplace_back(line); };
  }

  // Live connections are closed first, so that no callback of the stack reaches the session's
  // queues once it is gone.
  ~Harness() {
    if (!session) return;
    run(close_participants(*session));
    session.reset();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  Session& s() { return *session; }

  void advance(Clock::duration d) { now += d; }

  // The peer's record, made when missing.
  Participant& peer(const std::string& id) { return session->participants[id]; }
  // The peer's record with a connection entry (no peer connection in it).
  PeerLink& link(const std::string& id) {
    std::optional<PeerLink>& entry = peer(id).link;
    return entry ? *entry : entry.emplace();
  }
  // A description exchange that has already sent its result, as a LocalDescription expects.
  void negotiating(const std::string& id) { link(id).negotiation = OwnedTask(spawn_task(runtime->executor(), done())); }

  // Runs one coroutine of the session to its end on the harness's runtime, where the tasks it
  // starts (description exchanges, connection closes) go on running.
  template <typename T>
  T run(Task<T> task) {
    Runtime& rt = *runtime;
    if constexpr (std::is_void_v<T>) {
      rt.block_on(std::move(task));
    } else {
      std::optional<T> result;
      rt.block_on(collect(std::move(task), &result));
      return std::move(*result);
    }
  }

  void signal(const std::string& json) { run(run_session_signal(s(), nlohmann::json::parse(json))); }
  bool command(const std::string& line) { return run(handle_session_event(s(), event::Command{line})); }

  // Everything queued for the signaling server so far, as compact texts.
  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    while (auto m = outgoing.try_recv()) texts.push_back(m->dump());
    return texts;
  }

  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1000);
  // Never destroyed: connections closed in the background (removed participants) finish on it
  // after the test, and their last steps resume on its executor.
  Runtime* runtime = keep_runtime();
  std::unique_ptr<Session> session;
  main::SignalingReceiver outgoing;
  main::SessionReceiver events;
  main::FrameReceiver frames;
  WatchReceiver<main::ViewerDisplay> viewer;
  std::vector<std::string> out;
  std::vector<std::string> err;

 private:
  static Runtime* keep_runtime() {
    static std::mutex mutex;
    static auto* kept = new std::vector<std::unique_ptr<Runtime>>();  // outlives static destruction
    std::lock_guard lock(mutex);
    return kept->emplace_back(std::make_unique<Runtime>(1)).get();
  }

  static Task<> done() { co_return; }

  template <typename T>
  static Task<> collect(Task<T> task, std::optional<T>* result) {
    result->emplace(co_await std::move(task));
  }
};

}  // namespace qb::call::testing
