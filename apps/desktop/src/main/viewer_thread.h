// The viewer thread: the window that shows a joined host's screen, fed through the hand-over
// channel.
#pragma once

#include <string>

#include "base/runtime.h"
#include "call/session_queues.h"
#include "call/viewer_link.h"

namespace qb::main {

// Starts the viewer thread for an operator joining `title` (its window title); returns the
// sending end of its hand-over channel. The thread is never joined.
ViewerHandoverSender spawn_viewer_thread(std::string title, SessionSender session, StopSender stop);

// The viewer thread's body.
void run_viewer_thread(std::string title, SessionSender session, StopSender stop, ViewerHandoverReceiver handover);

}  // namespace qb::main
