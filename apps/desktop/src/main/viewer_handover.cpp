#include "main/connect_flow.h"

namespace qb::main {

Task<> hand_over_viewer_frames(std::optional<ViewerHandoverSender> viewer, std::shared_ptr<FrameReceiver> frames,
                               std::shared_ptr<rtc::VideoCounters> counters, WatchReceiver<ViewerDisplay> display,
                               SessionSender session) {
  auto first = co_await frames->recv();
  if (!first) co_return;  // the session released the frame queue: nothing to hand over
  ViewerHandover handover{std::move(display), std::move(frames), std::move(counters), std::move(*first)};
  // From here on the viewer thread reads the frame queue itself.
  if (viewer && viewer->try_send(std::move(handover)) == SendStatus::Ok) co_return;
  // The viewer thread is gone; dropping the hand-over released the frame queue, so the video
  // reader ends at its next frame.
  // Built before the wait: GCC 12 mishandles temporaries inside a co_await expression.
  call::SessionEvent failed = call::event::ViewerFailed{"영상 창이 종료되었습니다."};
  co_await session.send(std::move(failed));
}

}  // namespace qb::main
