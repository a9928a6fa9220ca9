#include <algorithm>

#include "call/screen_devices.h"

namespace qb::call {

// Without a Windows desktop the only monitors are the fixture's, and they never change.
bool monitor_unchanged(const screen::Monitor& monitor) {
  const auto fixture = screen::fixture_monitors();
  return std::find(fixture.begin(), fixture.end(), monitor) != fixture.end();
}

// No main window exists outside Windows.
int probe_window_state(void*) { return 2; }

void post_pointer(void*, std::int32_t, std::int32_t) {}

}  // namespace qb::call
