// The asynchronous runtime on Asio: tasks with abort handles, bounded queues whose senders either
// wait for room or fail at once, watch cells, blocking jobs on a thread pool, and timers.
//
// Queue rules: a queue closes for its senders when its receiving end is released, and for its
// receiver when every sending handle is gone and it is empty. A task waits with `co_await
// send(...)`, a plain thread with `send_blocking(...)`, and a window or a producer that must never
// wait uses `try_send(...)`.
//
//   auto [tx, rx] = qb::make_queue<int>(16);
//   co_await tx.send(1);                   // waits while full
//   if (tx.try_send(2) != SendStatus::Ok)  // Full or Closed, at once
//   std::optional<int> v = co_await rx.recv();  // nullopt: closed and drained
#pragma once

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace qb {

template <typename T = void>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// One-shot wake-up for a waiting task. Safe to signal from any thread; a signal that arrives
// before the wait starts is kept, so no wake-up is lost.
class Wakeup {
 public:
  explicit Wakeup(const Executor& ex) : channel_(ex, 1) {}
  void signal() { channel_.try_send(asio::error_code{}, 0); }
  // Completes after signal(); throws asio::system_error when the waiting task is aborted.
  Task<> wait() {
    asio::error_code ec;
    co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, ec));
    // A cancelled channel wait reports its own code; tasks see every abort as operation_aborted.
    if (ec) throw asio::system_error(asio::error::operation_aborted);
  }

 private:
  asio::experimental::concurrent_channel<void(asio::error_code, int)> channel_;  // void(error_code) alone trips a 1.22 bug
};

namespace detail {

// Waiters of one condition: tasks (by Wakeup) and plain threads (by condition variable).
class WaiterList {
 public:
  // Call with the owner's mutex held.
  std::shared_ptr<Wakeup> add(const Executor& ex) {
    auto w = std::make_shared<Wakeup>(ex);
    tasks_.push_back(w);
    return w;
  }
  void remove(const std::shared_ptr<Wakeup>& w) { std::erase(tasks_, w); }
  // Wakes every waiter; each re-checks its condition. Call with the owner's mutex held.
  void wake_all() {
    for (auto& w : tasks_) w->signal();
    tasks_.clear();
    threads_.notify_all();
  }
  std::condition_variable& threads() { return threads_; }

 private:
  std::vector<std::shared_ptr<Wakeup>> tasks_;
  std::condition_variable threads_;
};

// Removes a task waiter on every exit from a wait (an aborted task included).
template <typename Mutex>
struct WaiterGuard {
  Mutex& mutex;
  WaiterList& list;
  std::shared_ptr<Wakeup> wakeup;
  ~WaiterGuard() {
    std::lock_guard lock(mutex);
    list.remove(wakeup);
  }
};

// Waits in a task until `ready`, called with `mutex` held, yields a result (a std::optional that
// is set); each time it yields none the task waits on `waiters` until woken and asks again. An
// abandoned wait leaves nothing registered.
template <typename Ready>
auto wait_until_ready(std::mutex& mutex, WaiterList& waiters, Ready ready)
    -> Task<typename std::invoke_result_t<Ready&>::value_type> {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::shared_ptr<Wakeup> wakeup;
    {
      std::lock_guard lock(mutex);
      if (auto result = ready()) co_return std::move(*result);
      wakeup = waiters.add(ex);
    }
    WaiterGuard<std::mutex> guard{mutex, waiters, wakeup};
    co_await wakeup->wait();
  }
}

}  // namespace detail

enum class SendStatus { Ok, Full, Closed };

// A flag that is raised once and never lowered, and that wakes the plain threads that wait on
// something else but give up when it is raised (a connection's callbacks blocked on a full queue
// while the connection closes).
class OneShotFlag {
 public:
  bool load() const noexcept { return raised_.load(); }
  // Raises the flag and runs every registered waker once.
  void raise();
  // Registers `wake` to run when the flag is raised; runs it at once when it already is. Returns
  // the token for forget().
  std::uint64_t on_raise(std::function<void()> wake) const;
  void forget(std::uint64_t token) const;

 private:
  std::atomic<bool> raised_{false};
  mutable std::mutex mutex_;
  mutable std::map<std::uint64_t, std::function<void()>> wakers_;
  mutable std::uint64_t next_token_ = 0;
};

template <typename T>
class QueueSender;
template <typename T>
class QueueReceiver;
template <typename T>
class QueueReservation;

namespace detail {

template <typename T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t reserved = 0;  // places kept by reservations, counted as taken
  std::size_t senders = 0;
  bool receiver_alive = true;
  WaiterList room;   // senders waiting for room
  WaiterList ready;  // the receiver waiting for an item or the last sender's release
  // Call with the mutex held.
  bool full() const { return items.size() + reserved >= capacity; }
};

}  // namespace detail

// A sending handle; copies count as separate senders.
template <typename T>
class QueueSender {
 public:
  QueueSender() = default;
  QueueSender(const QueueSender& other) : state_(other.state_) { attach(); }
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { release(); }

  // Adds without waiting.
  SendStatus try_send(T value) {
    if (!state_) return SendStatus::Closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::Closed;
    if (state_->full()) return SendStatus::Full;
    state_->items.push_back(std::move(value));
    state_->ready.wake_all();
    return SendStatus::Ok;
  }

  // Waits in a task while the queue is full; false when the queue is (or becomes) closed.
  Task<bool> send(T value) {
    if (!state_) co_return false;
    auto* state = state_.get();
    co_return co_await detail::wait_until_ready(state->mutex, state->room, [state, &value]() -> std::optional<bool> {
      if (!state->receiver_alive) return false;
      if (state->full()) return std::nullopt;
      state->items.push_back(std::move(value));
      state->ready.wake_all();
      return true;
    });
  }

  // Blocks the calling plain thread while the queue is full; false when closed.
  bool send_blocking(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->room.threads().wait(lock, [&] {
      return !state_->receiver_alive || !state_->full();
    });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->ready.wake_all();
    return true;
  }

  // As send_blocking, but gives up (false) once `give_up` is raised while the queue is full.
  bool send_blocking(T value, const OneShotFlag& give_up) {
    if (!state_) return false;
    {
      // Most sends find room: they register nothing with the flag.
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      if (!state_->full()) {
        state_->items.push_back(std::move(value));
        state_->ready.wake_all();
        return true;
      }
    }
    std::shared_ptr<detail::QueueState<T>> state = state_;
    const std::uint64_t token = give_up.on_raise([state] {
      std::lock_guard lock(state->mutex);
      state->room.threads().notify_all();
    });
    struct Forget {
      const OneShotFlag& flag;
      std::uint64_t token;
      ~Forget() { flag.forget(token); }
    } forget{give_up, token};
    std::unique_lock lock(state->mutex);
    state->room.threads().wait(lock, [&] {
      return !state->receiver_alive || !state->full() || give_up.load();
    });
    if (!state->receiver_alive || state->full()) return false;
    state->items.push_back(std::move(value));
    state->ready.wake_all();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Keeps one place of the queue for an entry sent later through the reservation, which then
  // finds room whatever was sent meanwhile; none when the queue is full or closed.
  std::optional<QueueReservation<T>> try_reserve() {
    if (!state_) return std::nullopt;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->full()) return std::nullopt;
      ++state_->reserved;
    }
    return QueueReservation<T>(*this);
  }

  // Drops this handle now (the queue closes for the receiver when it was the last).
  void reset() {
    release();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(std::size_t capacity);
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }

  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.wake_all();
  }

  friend class QueueReservation<T>;
  std::shared_ptr<detail::QueueState<T>> state_;
};

// A place kept in a queue (QueueSender::try_reserve); given back when dropped unused. It holds a
// sending handle of its own, so the queue stays open for the receiver while it lives.
template <typename T>
class QueueReservation {
 public:
  QueueReservation(QueueReservation&& other) noexcept
      : sender_(std::move(other.sender_)), held_(std::exchange(other.held_, false)) {}
  QueueReservation& operator=(QueueReservation&& other) noexcept {
    if (this != &other) {
      give_back();
      sender_ = std::move(other.sender_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  QueueReservation(const QueueReservation&) = delete;
  ~QueueReservation() { give_back(); }

  // Puts `value` into the kept place; false when the receiver has gone (or it was used).
  bool send(T value) {
    if (!held_) return false;
    held_ = false;
    detail::QueueState<T>& state = *sender_.state_;
    std::lock_guard lock(state.mutex);
    --state.reserved;
    if (!state.receiver_alive) return false;
    state.items.push_back(std::move(value));
    state.ready.wake_all();
    return true;
  }

 private:
  friend class QueueSender<T>;
  explicit QueueReservation(const QueueSender<T>& sender) : sender_(sender) {}

  void give_back() {
    if (!held_) return;
    held_ = false;
    detail::QueueState<T>& state = *sender_.state_;
    std::lock_guard lock(state.mutex);
    --state.reserved;
    state.room.wake_all();
  }

  QueueSender<T> sender_;
  bool held_ = true;
};

// The single receiving end; releasing it closes the queue for every sender.
template <typename T>
class QueueReceiver {
 public:
  QueueReceiver() = default;
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  ~QueueReceiver() { close(); }

  // Waits for the next entry; nullopt when every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() {
    co_return co_await detail::wait_until_ready(
        state_->mutex, state_->ready, [this]() -> std::optional<std::optional<T>> {
          if (auto v = pop_locked()) return std::optional<std::optional<T>>(std::move(v));
          if (state_->senders == 0) return std::optional<std::optional<T>>(std::in_place);
          return std::nullopt;
        });
  }

  // Waits until an entry is there (true) or every sender is gone and the queue is empty
  // (false), without taking it: a wait that is abandoned loses nothing.
  Task<bool> wait_ready() {
    co_return co_await detail::wait_until_ready(state_->mutex, state_->ready, [this]() -> std::optional<bool> {
      if (!state_->items.empty()) return true;
      if (state_->senders == 0) return false;
      return std::nullopt;
    });
  }

  // Takes an entry if one is there.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Blocks a plain thread for the next entry; nullopt when closed and drained.
  std::optional<T> recv_blocking() {
    std::unique_lock lock(state_->mutex);
    state_->ready.threads().wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop_locked();
  }

  bool empty() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }
  // True when every sender is gone (entries may still be waiting).
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }
  explicit operator bool() const { return state_ != nullptr; }

  // Releases the receiving end now: senders fail from here on and waiting ones wake.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->room.wake_all();
    }
    state_.reset();
  }

 private:
  template <typename U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(std::size_t capacity);
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop_locked() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->items.front()));
    state_->items.pop_front();
    state_->room.wake_all();
    return v;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

// A bounded multi-producer, single-consumer queue.
template <typename T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity);
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

// ---------------------------------------------------------------------------------------------
// Watch cells: one current value, readers wait for a change.

template <typename T>
class WatchSender;
template <typename T>
class WatchReceiver;

namespace detail {
template <typename T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::size_t receivers = 0;
  WaiterList changed;
};
}  // namespace detail

template <typename T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(const WatchSender& other) : state_(other.state_) { attach(); }
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores a value and wakes every reader.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->changed.wake_all();
  }
  // Stores `value` only when it differs from the current one; true when it was stored.
  bool send_if_changed(const T& value) {
    std::lock_guard lock(state_->mutex);
    if (state_->value == value) return false;
    state_->value = value;
    ++state_->version;
    state_->changed.wake_all();
    return true;
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // True when no receiver is left.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }
  void reset() {
    release();
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->changed.wake_all();
  }
  std::shared_ptr<detail::WatchState<T>> state_;
};

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() { release(); }

  // The current value, marking it seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  // The current value without marking it seen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  // Waits until a value newer than the last seen one is stored (true, and it is marked seen)
  // or every sender is gone (false).
  Task<bool> changed() {
    co_return co_await detail::wait_until_ready(state_->mutex, state_->changed, [this]() -> std::optional<bool> {
      if (state_->version != seen_) {
        seen_ = state_->version;
        return true;
      }
      if (state_->senders == 0) return false;
      return std::nullopt;
    });
  }
  // Waits like changed() but leaves the new value unseen, so a later has_changed() still
  // reports it: an abandoned wait loses nothing.
  Task<> wait_for_change() {
    co_await detail::wait_until_ready(state_->mutex, state_->changed, [this]() -> std::optional<bool> {
      if (state_->version != seen_ || state_->senders == 0) return true;
      return std::nullopt;
    });
  }
  // Marks the current value seen.
  void mark_seen() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
  }

  // Plain-thread form of changed(), waiting at most `timeout`; nullopt on timeout.
  std::optional<bool> changed_blocking(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->changed.threads().wait_for(
        lock, timeout, [&] { return state_->version != seen_ || state_->senders == 0; });
    if (!ready) return std::nullopt;
    if (state_->version != seen_) {
      seen_ = state_->version;
      return true;
    }
    return false;
  }
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class WatchSender<T>;
  template <typename U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    seen_ = state_->version;
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

// A watch cell with an initial value; the receiver starts having seen it.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchSender<T> tx(state);
  WatchReceiver<T> rx(state);
  return {std::move(tx), std::move(rx)};
}

// The stop signal of one running connection: the flag is set to stop it.
using StopSender = WatchSender<bool>;
using StopReceiver = WatchReceiver<bool>;
inline std::pair<StopSender, StopReceiver> make_stop_signal() { return make_watch<bool>(false); }

// ---------------------------------------------------------------------------------------------
// Tasks.

// Handle of a spawned task: abort it, ask whether it finished, wait for it.
class TaskHandle {
 public:
  TaskHandle() = default;
  // Asks the task to stop at its next suspension point (it sees operation_aborted there).
  // Harmless after the task has finished.
  void abort();
  bool finished() const;
  // Waits until the task has finished (normally, by error or by abort).
  Task<> join() const;
  // Waits at most `timeout`; true when the task finished.
  Task<bool> join_for(Clock::duration timeout) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend struct TaskSpawner;
  struct State {
    explicit State(Executor ex) : strand(std::move(ex)) {}
    Executor strand;
    asio::cancellation_signal cancel;
    std::mutex mutex;
    bool done = false;
    detail::WaiterList finished;
  };
  std::shared_ptr<State> state_;
};

struct TaskSpawner {
  static TaskHandle spawn(const Executor& ex, Task<> body);
};

// Starts `body` as a task on its own strand of `ex`. A task reports through queues, never by
// throwing into the runtime: what escapes the body anyway (its abort aside) goes to the debug log.
inline TaskHandle spawn_task(const Executor& ex, Task<> body) { return TaskSpawner::spawn(ex, std::move(body)); }

// Waits `duration` on the current task's executor.
Task<> sleep_for(Clock::duration duration);
// Waits until `deadline`.
Task<> sleep_until(Clock::time_point deadline);

// A periodic schedule that skips missed ticks: the first tick is due at once, and after a delay
// the next one is due at the next multiple of the period, not in a burst.
class Interval {
 public:
  Interval(Clock::time_point start, Clock::duration period) : next_(start), period_(period) {}
  Clock::time_point next() const { return next_; }
  bool due(Clock::time_point now) const { return now >= next_; }
  // Takes the due tick: the next one comes at the first multiple of the period after `now`.
  void take(Clock::time_point now) {
    const auto behind = (now - next_) / period_;
    next_ += period_ * (behind + 1);
  }

 private:
  Clock::time_point next_;
  Clock::duration period_;
};

// True when the exception is the abort of a task (so callers can let it pass).
bool is_abort(const std::exception_ptr& e);

// ---------------------------------------------------------------------------------------------
// Blocking jobs: work that blocks a thread (file I/O, synchronous HTTP, password hashing) runs on
// a pool of its own, never on a runtime worker; the awaiting task resumes on its own executor.

asio::thread_pool& blocking_pool();

namespace detail {
// Marks a blocking job handing its result back; Runtime waits for every hand-over to end before
// it lets its io_context go, since a hand-over still holds the task's executor when it returns.
class CompletionHandover {
 public:
  CompletionHandover();
  ~CompletionHandover();
  CompletionHandover(const CompletionHandover&) = delete;
  CompletionHandover& operator=(const CompletionHandover&) = delete;
};
void wait_for_completion_handovers();
}  // namespace detail

template <typename F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // Not a capturing coroutine lambda: GCC 12 frees such captures too early. The job runs on the
  // pool and its result is dispatched back through the waiting task's own executor.
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(
        [](auto handler, F job) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(blocking_pool(), [job = std::optional<F>(std::move(job)), handler = std::move(handler),
                                       work = std::move(work)]() mutable {
            std::exception_ptr failure;
            try {
              (*job)();
            } catch (...) {
              failure = std::current_exception();
            }
            job.reset();  // what the job captured is released before the task resumes
            // The guard goes with the completion and ends on the task's executor: dropped here
            // after the dispatch, it could outlive an io_context that the resumed task let end.
            // The copy of the executor (a strand) is still dropped here; the hand-over keeps the
            // runtime from ending its io_context before that.
            detail::CompletionHandover handover;
            auto ex = work.get_executor();
            asio::dispatch(ex, [handler = std::move(handler), failure, work = std::move(work)]() mutable {
              handler(failure);
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    auto result = co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                                void(std::exception_ptr, std::optional<R>)>(
        [](auto handler, F job) {
          auto work = asio::make_work_guard(asio::get_associated_executor(handler));
          asio::post(blocking_pool(), [job = std::optional<F>(std::move(job)), handler = std::move(handler),
                                       work = std::move(work)]() mutable {
            std::exception_ptr failure;
            std::optional<R> value;
            try {
              value.emplace((*job)());
            } catch (...) {
              failure = std::current_exception();
            }
            job.reset();
            detail::CompletionHandover handover;
            auto ex = work.get_executor();
            asio::dispatch(ex, [handler = std::move(handler), failure, value = std::move(value),
                                work = std::move(work)]() mutable { handler(failure, std::move(value)); });
          });
        },
        asio::use_awaitable, std::move(fn));
    co_return std::move(*result);
  }
}

// Runs `fn` as a blocking job without waiting for it; what it throws goes to the debug log.
void spawn_blocking(std::function<void()> fn);

// Waiting on several sources: `co_await (a() || b())` from awaitable_operators yields a
// std::variant of the first to finish and aborts the other. It waits for the first *success*:
// a source that throws does not end the wait. Race a step that may throw through catching().
using namespace asio::experimental::awaitable_operators;

// Runs `body` and returns what it threw (null when it finished normally), so it can take part
// in a race.
Task<std::exception_ptr> catching(Task<> body);

// ---------------------------------------------------------------------------------------------
// The runtime of a process role.

// A multi-threaded runtime: an io_context run by `threads` worker threads until stopped.
class Runtime {
 public:
  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }
  // Runs `body` on the runtime and blocks the calling thread until it finishes; rethrows what
  // it threw.
  void block_on(Task<> body);
  // Stops the workers; tasks still running are dropped.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The worker count for a multi-threaded runtime: processors reported, at least 1, at most 4.
unsigned default_worker_count(unsigned reported_processors);

}  // namespace qb
