/*
 * Builds the monitor list, either the fixed pair or the platform's enumeration sorted here, and
 * holds the naming and size rules which that enumeration applies to each monitor.
 */
#include "screen/monitors.h"

#include <algorithm>

#include "base/wide_string.h"

namespace qb::screen {

std::vector<Monitor> fixture_monitors() {
  return {Monitor{"DISPLAY1", 320, 180, 0, 0, true}, Monitor{"DISPLAY2", 180, 320, -180, -70, false}};
}

std::string monitor_id_from_device(std::u16string_view device) {
  // With no NUL, find gives npos and substr keeps the whole text.
  std::string id = utf16_to_utf8_lossy(device.substr(0, device.find(u'\0')));
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  while (id.starts_with(kDevicePrefix)) id.erase(0, kDevicePrefix.size());
  return id;
}

bool monitor_listed(const std::optional<Monitor>& monitor) {
  return monitor && monitor->width >= 2 && monitor->height >= 2;
}

void sort_monitors(std::vector<Monitor>& monitors) {
  std::stable_sort(monitors.begin(), monitors.end(), [](const Monitor& a, const Monitor& b) {
    // When the flags differ, a goes first exactly if it is the primary one; ids decide only
    // between equals.
    if (a.primary != b.primary) return a.primary;
    return a.id < b.id;  // std::string compares bytes as unsigned char
  });
}

std::vector<Monitor> list_monitors(bool fixture) {
  if (fixture) return fixture_monitors();
  std::vector<Monitor> monitors = enumerate_system_monitors();
  sort_monitors(monitors);
  return monitors;
}

}  // namespace qb::screen
