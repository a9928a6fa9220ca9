/*
 * Connects to the desktop service's named pipe and turns the connection into a running console
 * link. Opening is retried for a limited time, then the server is verified, and only then does
 * start_console_link make the first exchange.
 */
#include "console/console_link_win.h"

#include <windows.h>

#include "base/error.h"
#include "console/desktop_pipe_win.h"
#include "console/pipe_names.h"

namespace qb::console {
namespace {

// The system errors of a pipe that is not there yet or serves another client.
bool worth_retrying(const Error& e) {
  // An error without a system code is not retried.
  const auto code = e.os_code();
  return code && (*code == ERROR_FILE_NOT_FOUND || *code == ERROR_PIPE_BUSY);
}

Task<std::unique_ptr<DesktopPipe>> open_public_pipe() {
  const Executor executor = co_await asio::this_coro::executor;
  const auto deadline = Clock::now() + kLinkConnectBudget;
  // Set once for all attempts. It is tested only after a failed attempt, so at least one is made
  // even if time has run out.
  std::unique_ptr<DesktopPipe> pipe;
  for (;;) {
    try {
      pipe = open_pipe_client(executor, kDesktopPipeName);
    } catch (const Error& e) {
      if (!worth_retrying(e)) throw;
    }
    // Still null after a retryable error; the wait comes below because a catch block cannot
    // contain co_await.
    if (pipe) break;
    if (Clock::now() >= deadline) throw Error(std::string(kLinkConnectTimeout));
    co_await sleep_for(kLinkConnectRetry);
  }
  co_return pipe;
}

}  // namespace

Task<ConsoleLink> link_desktop_service() {
  std::unique_ptr<DesktopPipe> pipe = co_await open_public_pipe();
  // Must precede start_console_link, so no request is written before the server is verified. If
  // this throws, the pipe is released with its unique_ptr.
  verify_pipe_peer(*pipe, kDesktopServiceName, PipeSide::server);
  const Executor executor = co_await asio::this_coro::executor;
  ConsoleLink link = co_await start_console_link(executor, std::move(pipe));
  co_return link;
}

}  // namespace qb::console
