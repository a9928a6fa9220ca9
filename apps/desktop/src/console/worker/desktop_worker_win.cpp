#include "console/worker/desktop_worker_win.h"

#include <windows.h>

#include "console/desktop_pipe_win.h"
#include "console/worker/desktop_source_win.h"
#include "console/worker/worker_screen.h"
#include "screen/held_buttons.h"

namespace qb::console {

Task<> run_desktop_worker(std::string pipe_name) {
  const auto pipe = open_pipe_client(co_await asio::this_coro::executor, pipe_name);
  verify_pipe_peer(*pipe, kDesktopServiceName, PipeSide::server);
  // Remembers the thread's starting desktop; going out of scope, on every path, it puts the
  // thread back there with no button held.
  InputDesktopGuard guard;
  co_await serve_desktop_worker(*pipe, guard);
}

void drop_desktop_worker() {
  // The guard releases itself with the task's frame; what can be left is a button pressed after
  // the last release, which must not stay down when the process ends.
  screen::release_held_buttons(false);
}

}  // namespace qb::console
