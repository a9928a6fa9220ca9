// The Windows side of the monitor list: reading one monitor, checking that a remembered one is
// still the same, and probing the main window's state.
#pragma once

#include <windows.h>

#include <optional>

#include "screen/monitors.h"

namespace qb::screen {

// GetMonitorInfoW of `monitor` as a record; none when the call fails.
std::optional<Monitor> read_monitor_info(HMONITOR monitor);

// EnumDisplayMonitors callback: appends the listed monitors to the vector at `list`.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM list);

// True when the monitor at the remembered corner still has the remembered id, size, origin and
// primary flag.
bool monitor_unchanged(const Monitor& remembered);

// 0 shown, 1 minimized, 2 hidden or disabled.
int probe_window_state(HWND window);

}  // namespace qb::screen
