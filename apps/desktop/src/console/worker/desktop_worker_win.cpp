#include "console/worker/desktop_worker_win.h"

#include <windows.h>

#include "base/error.h"
#include "console/desktop_pipe_win.h"

namespace qb::console {

Task<> run_desktop_worker(std::string pipe_name) {
  // The worker is the pipe's client: it opens the service's private pipe once.
  const auto pipe = open_pipe_client(co_await asio::this_coro::executor, pipe_name);
  // The capture and input protocol over the pipe is not part of this build yet.
  throw Error("이 빌드에는 화면 작업자 기능이 없습니다.");
  co_return;
}

void drop_desktop_worker() {
  // The worker above acquires nothing beyond its pipe handle, which it closes itself.
}

}  // namespace qb::console
