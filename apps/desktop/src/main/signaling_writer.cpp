#include "main/signaling_writer.h"

#include <atomic>

#include "base/json_writer.h"


namespace qb::main {
namespace {

enum class SendOutcome { Pending, Sent, Failed };

// Runs one blocking send on the blocking pool and waits for it at most `deadline`.
Task<bool> send_within(const std::shared_ptr<SignalingWriteHalf>& half, std::string text, Clock::duration deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<Wakeup>(ex);
  auto outcome = std::make_shared<std::atomic<SendOutcome>>(SendOutcome::Pending);
  spawn_blocking([half, text = std::move(text), done, outcome] {
    try {
      half->send_text(text);
      *outcome = SendOutcome::Sent;
    } catch (...) {
      *outcome = SendOutcome::Failed;
    }
    done->signal();
  });
  const auto first = co_await (done->wait() || sleep_for(deadline));
  if (first.index() == 1) {
    // The send is stuck (a server that stopped reading): give it up; the thread returns on its
    // own once the connection is torn down.
    half->abort();
    co_return false;
  }
  co_return *outcome == SendOutcome::Sent;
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
