/*
 * Forwards the machine hooks to their Win32 forms, casting the opaque window pointer to HWND.
 */
#include <windows.h>

#include "call/screen_devices.h"
#include "console/console_link_win.h"
#include "screen/monitors_win.h"

namespace qb::call {

bool monitor_unchanged(const screen::Monitor& monitor) { return screen::monitor_unchanged(monitor); }

int probe_window_state(void* window) { return screen::probe_window_state(static_cast<HWND>(window)); }

Task<console::ConsoleLink> open_console_link() { return console::link_desktop_service(); }
void post_pointer(void* window, std::int32_t x, std::int32_t y) {
  // Posting returns without waiting for the window's thread. Casting through INT_PTR keeps the
  // sign of negative virtual-screen coordinates.
  PostMessageW(static_cast<HWND>(window), WM_APP + 3, static_cast<WPARAM>(static_cast<INT_PTR>(x)),
               static_cast<LPARAM>(static_cast<INT_PTR>(y)));
}

}  // namespace qb::call
