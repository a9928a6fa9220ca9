// The one message that hands a connection's video to the viewer thread, and the thread's start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "main/session_queues.h"
#include "rtc/video_frames.h"

namespace qb::main {

// What the session publishes for the viewer: the host's latest display list, whether this
// operator holds control, and the current epoch.
struct ViewerDisplay {
  nlohmann::json display_list;
  bool control_active = false;
  std::uint64_t epoch = 0;
  bool operator==(const ViewerDisplay&) const = default;
};

struct ViewerHandover {
  WatchReceiver<ViewerDisplay> display;
  std::shared_ptr<FrameReceiver> frames;
  std::shared_ptr<rtc::VideoCounters> counters;
  rtc::ReceivedFrame first_frame;
};

// The hand-over channel: unbounded, plain-thread receiving end.
using ViewerHandoverSender = QueueSender<ViewerHandover>;
using ViewerHandoverReceiver = QueueReceiver<ViewerHandover>;

// Starts the viewer thread for an operator joining `title` (its window title); returns the
// sending end of its hand-over channel. The thread is never joined.
ViewerHandoverSender spawn_viewer_thread(std::string title, SessionSender session, StopSender stop);

// The viewer thread's body.
void run_viewer_thread(std::string title, SessionSender session, StopSender stop, ViewerHandoverReceiver handover);

}  // namespace qb::main
