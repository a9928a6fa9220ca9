// The viewer thread: the window that shows a joined host's screen, fed through the hand-over
// channel, one stream after another.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "base/runtime.h"
#include "call/session_queues.h"
#include "call/snapshot.h"
#include "call/viewer_link.h"

namespace qb::main {

// Starts the viewer thread for an operator joining `title` (the name its window shows); returns
// the sending end of its hand-over channel. The thread is never joined. `main_window` is the main
// window that owns the session, null in the console join mode, and `snapshot` the session's
// snapshot cell that the strip and panel follow there. `closed` is set when the operator closes
// the window.
ViewerHandoverSender spawn_viewer_thread(std::string title, SessionSender session, StopSender closed,
                                         HWND main_window = nullptr,
                                         std::optional<WatchReceiver<call::SessionSnapshot>> snapshot = std::nullopt);

// The viewer thread's body: no window until the first stream arrives, then one window for every
// stream of the session. What ends it with an error reaches the session as a viewer failure.
void run_viewer_thread(std::string title, SessionSender session, StopSender closed, ViewerHandoverReceiver handover,
                       HWND main_window, std::optional<WatchReceiver<call::SessionSnapshot>> snapshot);

}  // namespace qb::main
