// The main window as start-up uses it.
#pragma once

#include <string>

#include "base/runtime.h"

namespace qb::ui {

// Runs the main window and its message loop on the calling (main) thread; `host_now` starts
// hosting at once, `tray` is the installed host started hidden in the tray. Throws on failure.
void run_main_window(Executor runtime, bool host_now, bool tray);

}  // namespace qb::ui
