// The host's monitors: the list the session streams from, in a fixed order, and the fixed pair
// the console fixture mode uses instead of the real screens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::screen {

// One monitor; `left` and `top` (its virtual-screen origin) are kept in memory only.
struct Monitor {
  std::string id;  // the device name without its leading "\\.\", e.g. "DISPLAY1"
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The console fixture's screens: DISPLAY1 320x180 at (0,0), primary; DISPLAY2 180x320 at
// (-180,-70).
std::vector<Monitor> fixture_monitors();

// The id of a device name as the system reports it: the text up to its first NUL, unpaired
// surrogates replaced by U+FFFD, every leading "\\.\" removed.
std::string monitor_id_from_device(std::u16string_view device);

// Whether an enumerated monitor is listed: its information was read and it is at least 2 pixels
// wide and high.
bool monitor_listed(const std::optional<Monitor>& monitor);

// Stable order: primary monitors first, then by id bytes (a prefix sorts first).
void sort_monitors(std::vector<Monitor>& monitors);

// The monitor list: the fixture pair with `fixture`, else the system's monitors in order.
// Throws Error "Windows 모니터 목록을 읽을 수 없습니다." when the system cannot enumerate them.
std::vector<Monitor> list_monitors(bool fixture);

// The platform's enumeration in the system's order, unsorted (what list_monitors sorts).
std::vector<Monitor> enumerate_system_monitors();

inline constexpr std::string_view kMonitorListError = "Windows 모니터 목록을 읽을 수 없습니다.";

}  // namespace qb::screen
