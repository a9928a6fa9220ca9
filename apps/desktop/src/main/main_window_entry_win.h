// Start-up's way into the main window: the window with the program's connections behind it.
#pragma once

#include "base/runtime.h"

namespace qb::main {

// Runs the main window on the calling (main) thread; `host_now` starts hosting at once, `tray`
// is the installed host started hidden. Throws on a start-up failure.
void run_main_window(Executor runtime, bool host_now, bool tray);

}  // namespace qb::main
