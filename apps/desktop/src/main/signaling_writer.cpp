#include "main/signaling_writer.h"

#include <memory>
#include <mutex>

#include "base/json_writer.h"


namespace qb::main {
namespace {

enum class SendOutcome { Pending, Sent, Failed };

// Shared by the writer and one blocking send. The send may outlive the writer and even the
// runtime (a stalled send is abandoned), so it touches the writer's wake-up only under the lock
// and only while the writer still waits; the writer takes the wake-up back before it goes on.
struct PendingSend {
  std::mutex mutex;
  SendOutcome outcome = SendOutcome::Pending;
  std::shared_ptr<Wakeup> waiter;
};

// Runs one blocking send on the blocking pool and waits for it at most `deadline`.
Task<bool> send_within(const std::shared_ptr<SignalingWriteHalf>& half, std::string text, Clock::duration deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<Wakeup>(ex);
  auto pending = std::make_shared<PendingSend>();
  pending->waiter = waiter;
  spawn_blocking([half, text = std::move(text), pending] {
    SendOutcome outcome = SendOutcome::Sent;
    try {
      half->send_text(text);
    } catch (...) {
      outcome = SendOutcome::Failed;
    }
    std::lock_guard lock(pending->mutex);
    pending->outcome = outcome;
    if (pending->waiter) pending->waiter->signal();
  });
  const auto first = co_await (waiter->wait() || sleep_for(deadline));
  SendOutcome outcome;
  {
    std::lock_guard lock(pending->mutex);
    pending->waiter.reset();
    outcome = pending->outcome;
  }
  if (first.index() == 1) {
    // The send is stuck (a server that stopped reading): give it up; the thread returns on its
    // own once the connection is torn down.
    half->abort();
    co_return false;
  }
  co_return outcome == SendOutcome::Sent;
}

}  // namespace

Task<> pump_signaling_writes(std::shared_ptr<SignalingWriteHalf> half, SignalingReceiver queue,
                             Clock::duration deadline) {
  for (;;) {
    auto value = co_await queue.recv();
    if (!value) break;
    std::string text;
    try {
      text = to_json_text(*value);
    } catch (...) {
      continue;  // text that is not UTF-8 cannot be written; the messages after it still go out
    }
    if (!co_await send_within(half, std::move(text), deadline)) break;
  }
  // Producers see a closed queue from here on.
  queue.close();
  auto close = [half] { half->close(); };
  co_await run_blocking(std::move(close));
}

}  // namespace qb::main
