#include "base/runtime.h"

#include <algorithm>

#include "base/debug_log.h"

namespace qb {

void TaskHandle::abort() {
  if (!state_) return;
  auto state = state_;
  // The cancellation signal belongs to the task's strand: emit it there.
  asio::post(state->strand, [state] { state->cancel.emit(asio::cancellation_type::all); });
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

Task<> TaskHandle::join() const {
  if (!state_) co_return;
  State* state = state_.get();
  co_await detail::wait_until_ready(state->mutex, state->finished, [state]() -> std::optional<bool> {
    if (state->done) return true;
    return std::nullopt;
  });
}

Task<bool> TaskHandle::join_for(Clock::duration timeout) const {
  if (!state_) co_return true;
  auto result = co_await (join() || sleep_for(timeout));
  co_return result.index() == 0;
}

TaskHandle TaskSpawner::spawn(const Executor& ex, Task<> body) {
  TaskHandle handle;
  handle.state_ = std::make_shared<TaskHandle::State>(asio::make_strand(ex));
  auto state = handle.state_;
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr failure) {
                   // An abort is how tasks are meant to end; anything else had nobody to report to.
                   if (!is_abort(failure)) log_escaped_failure("a task ended with a failure", failure);
                   std::lock_guard lock(state->mutex);
                   state->done = true;
                   state->finished.wake_all();
                 }));
  return handle;
}

Task<> sleep_for(Clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<> sleep_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<std::exception_ptr> catching(Task<> body) {
  try {
    co_await std::move(body);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

bool is_abort(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const asio::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

asio::thread_pool& blocking_pool() {
  // Blocking jobs are few at a time but may block for long (synchronous HTTP, hashing big
  // files), so the pool is generous. It is never destroyed: what static destruction releases at
  // exit (a connection's last owner, for one) may still post a job, and would find it gone.
  static auto* pool = new asio::thread_pool(16);
  return *pool;
}

namespace detail {
namespace {
std::mutex g_handover_mutex;
std::condition_variable g_handovers_done;
std::size_t g_handovers = 0;
}  // namespace

CompletionHandover::CompletionHandover() {
  std::lock_guard lock(g_handover_mutex);
  ++g_handovers;
}

CompletionHandover::~CompletionHandover() {
  std::lock_guard lock(g_handover_mutex);
  if (--g_handovers == 0) g_handovers_done.notify_all();
}

void wait_for_completion_handovers() {
  std::unique_lock lock(g_handover_mutex);
  g_handovers_done.wait(lock, [] { return g_handovers == 0; });
}
}  // namespace detail

void spawn_blocking(std::function<void()> fn) {
  asio::post(blocking_pool(), [fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      log_escaped_failure("a blocking job ended with a failure", std::current_exception());
    }
  });
}

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  threads = std::max(threads, 1u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::block_on(Task<> body) {
  std::promise<void> done;
  auto future = done.get_future();
  // On a strand of its own, like every task: the branches of a race (`a || b`) run on the
  // executor of the body that awaits them, and they must never run at once, since their
  // cancellation state is not safe to touch from two threads.
  asio::co_spawn(asio::make_strand(io_), std::move(body), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  future.get();
}

void Runtime::shutdown() {
  if (threads_.empty()) return;
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  detail::wait_for_completion_handovers();
}

unsigned default_worker_count(unsigned reported_processors) {
  return std::clamp(reported_processors, 1u, 4u);
}

void OneShotFlag::raise() {
  std::map<std::uint64_t, std::function<void()>> wakers;
  {
    std::lock_guard lock(mutex_);
    if (raised_.exchange(true)) return;
    wakers.swap(wakers_);
  }
  for (auto& [token, wake] : wakers) wake();
}

std::uint64_t OneShotFlag::on_raise(std::function<void()> wake) const {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    token = next_token_++;
    if (!raised_.load()) {
      wakers_.emplace(token, std::move(wake));
      return token;
    }
  }
  wake();
  return token;
}

void OneShotFlag::forget(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  wakers_.erase(token);
}

}  // namespace qb
