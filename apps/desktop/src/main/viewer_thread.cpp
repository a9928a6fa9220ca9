#include <limits>
#include <thread>

#include "main/viewer_thread.h"

namespace qb::main {

ViewerHandoverSender spawn_viewer_thread(std::string title, SessionSender session, StopSender stop) {
  auto [tx, rx] = make_queue<ViewerHandover>(std::numeric_limits<std::size_t>::max());
  std::thread(run_viewer_thread, std::move(title), std::move(session), std::move(stop), std::move(rx)).detach();
  return std::move(tx);
}

void run_viewer_thread(std::string, SessionSender session, StopSender, ViewerHandoverReceiver handover) {
  // The window appears only once the first frame is handed over; a channel that closes first
  // ends the thread without a window.
  auto first = handover.recv_blocking();
  if (!first) return;
  // The video window is not part of this build yet: say so, and the session ends.
  session.send_blocking(call::event::ViewerFailed{"이 빌드에는 영상 창이 없습니다."});
}

}  // namespace qb::main
