// The viewer's run loop for one video stream: follows the host's state, decodes and shows its
// frames, asks for key frames, reports minimising and runs the operator's commands.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "call/session_queues.h"
#include "call/snapshot.h"
#include "call/viewer_link.h"
#include "viewer/frame_window_win.h"

namespace qb::main {

// Runs until the window is closed, the session queue or the display cell closes. `title` is the
// base title (kept across streams). `main_window` is null in the console join mode, which shows
// the picture without tool strip and panel; `snapshot` (main-window case) is what the strip and
// panel follow of the session. Throws Error for what ends the viewer.
void run_viewer(viewer::FrameWindow& window, std::string& title, ViewerHandover& stream, SessionSender& events,
                HWND main_window, std::optional<WatchReceiver<call::SessionSnapshot>>& snapshot);

}  // namespace qb::main
