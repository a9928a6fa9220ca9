/*
 * Reads the system's monitors into records, and rereads one to tell whether a remembered monitor
 * still holds. The enumeration callback and that later comparison share one reader, so equal
 * settings give equal records. A separate helper reports a window's state.
 */
#include <windows.h>

#include "base/error.h"
#include "screen/monitors.h"
#include "screen/monitors_win.h"

namespace qb::screen {

std::optional<Monitor> read_monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size tells GetMonitorInfoW that the structure has room for the device name.
  info.cbSize = sizeof(info);
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  Monitor m;
  m.id = monitor_id_from_device(std::u16string_view(reinterpret_cast<const char16_t*>(info.szDevice), CCHDEVICENAME));
  m.width = info.rcMonitor.right - info.rcMonitor.left;
  m.height = info.rcMonitor.bottom - info.rcMonitor.top;
  m.left = info.rcMonitor.left;
  m.top = info.rcMonitor.top;
  m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  return m;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  std::optional<Monitor> m = read_monitor_info(monitor);
  // One unreadable monitor must not stop the enumeration.
  if (monitor_listed(m)) reinterpret_cast<std::vector<Monitor>*>(list)->push_back(std::move(*m));
  return TRUE;
}

std::vector<Monitor> enumerate_system_monitors() {
  std::vector<Monitor> monitors;
  // The callbacks run before this call returns, so a pointer to the local vector stays valid for
  // them.
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors))) {
    throw Error(std::string(kMonitorListError));
  }
  return monitors;
}

bool monitor_unchanged(const Monitor& remembered) {
  // Asks for null, not the nearest monitor, when none covers the corner any more.
  HMONITOR monitor = MonitorFromPoint(POINT{remembered.left, remembered.top}, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return false;
  const std::optional<Monitor> now = read_monitor_info(monitor);
  return now && *now == remembered;
}

int probe_window_state(HWND window) {
  // A minimized window still counts as visible, hence the separate IsIconic test.
  if (IsWindowVisible(window) && IsWindowEnabled(window)) return IsIconic(window) ? 1 : 0;
  return 2;
}

}  // namespace qb::screen
