// Virtual time for the boot tests: the code under test runs on a plain io_context that the test
// drives; whenever no work is ready, time jumps to the earliest pending sleep (or scheduled
// action) and wakes it. Nothing waits in real time.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "base/runtime.h"

namespace qb::test {

class VirtualClock {
 public:
  explicit VirtualClock(asio::io_context& io) : io_(io) {}

  Clock::time_point now() const { return start_ + elapsed_; }
  Clock::duration elapsed() const { return elapsed_; }

  Task<> sleep_until(Clock::time_point deadline) {
    auto sleeper = std::make_shared<Sleeper>(io_.get_executor());
    sleeper->deadline = deadline;
    sleeper->started = now();
    sleepers_.push_back(sleeper);
    // An abandoned sleep (its race was won elsewhere) leaves the schedule.
    struct Leave {
      Sleeper& s;
      ~Leave() { s.alive = false; }
    } leave{*sleeper};
    co_await sleeper->wake.wait();
  }
  Task<> sleep_for(Clock::duration duration) { return sleep_until(now() + duration); }

  // Runs `action` once virtual time reaches `at` (measured from the start).
  void at(Clock::duration at, std::function<void()> action) { actions_.push_back({at, std::move(action)}); }

  // Drives the io_context until `done()`; false when it is not done and nothing is pending.
  bool run_until(const std::function<bool()>& done) {
    for (;;) {
      io_.restart();
      while (io_.poll() > 0) {
      }
      if (done()) return true;
      std::erase_if(sleepers_, [](const auto& s) { return !s->alive; });
      std::optional<Clock::duration> next;
      for (const auto& s : sleepers_) next = std::min(next.value_or(s->deadline - start_), s->deadline - start_);
      for (const auto& a : actions_) next = std::min(next.value_or(a.at), a.at);
      if (!next) return false;
      elapsed_ = std::max(elapsed_, *next);
      for (auto it = actions_.begin(); it != actions_.end();) {
        if (it->at <= elapsed_) {
          auto action = std::move(it->action);
          it = actions_.erase(it);
          action();
        } else {
          ++it;
        }
      }
      for (const auto& s : sleepers_) {
        if (s->alive && !s->fired && s->deadline <= now()) {
          s->fired = true;
          elapsed_sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(s->deadline - s->started));
          s->wake.signal();
        }
      }
    }
  }

  // The sleeps that ran to their end, in whole seconds, in the order they ended.
  std::vector<std::chrono::seconds> elapsed_sleeps;

 private:
  struct Sleeper {
    explicit Sleeper(const Executor& ex) : wake(ex) {}
    Wakeup wake;
    Clock::time_point deadline;
    Clock::time_point started;
    bool alive = true;
    bool fired = false;
  };
  struct Action {
    Clock::duration at;
    std::function<void()> action;
  };
  asio::io_context& io_;
  Clock::time_point start_ = Clock::now();
  Clock::duration elapsed_{0};
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
  std::vector<Action> actions_;
};

// Starts `body` on `io`; `done` becomes true when it has returned, `failure` holds what it threw.
inline void start(asio::io_context& io, Task<> body, bool& done, std::exception_ptr& failure) {
  asio::co_spawn(io, std::move(body), [&done, &failure](std::exception_ptr e) {
    failure = e;
    done = true;
  });
}

}  // namespace qb::test
