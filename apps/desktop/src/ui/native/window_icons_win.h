// The window's title-bar and task-bar icons from the program's icon resource.
#pragma once

#include <windows.h>

namespace qb::ui {

// The program's icon resource, used for every window and the tray.
constexpr int kAppIconResource = 101;

// Sets the big and small icons of `window` from icon resource 101 of `module` (null: the program's
// own executable) at the sizes of SM_CXICON and SM_CXSMICON for the window's DPI; a module without
// that resource leaves the icons as they are.
void set_window_icons(HWND window, HMODULE module = nullptr);

}  // namespace qb::ui
