// The Windows side of remote input: which windows it must never reach.
#pragma once

#include <windows.h>

namespace qb::screen {

// True when the top-level window of `window` belongs to this process or has one of the
// protected classes (this program's main window, console windows). A null or invalid handle is
// not protected.
bool is_protected_target(HWND window);

}  // namespace qb::screen
