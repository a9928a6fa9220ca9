// What links a connection to the viewer thread: the display state the session publishes and the
// one message that hands the connection's video over.
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "call/session_queues.h"
#include "rtc/video_frames.h"

namespace qb::call {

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

}  // namespace qb::call

// As for the queues: main's viewer code and the session's signatures name these main::.
namespace qb::main {
using call::ViewerDisplay;
using call::ViewerHandover;
using call::ViewerHandoverReceiver;
using call::ViewerHandoverSender;
}  // namespace qb::main
