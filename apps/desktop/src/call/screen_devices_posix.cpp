#include <algorithm>

#include "base/error.h"
#include "call/screen_devices.h"

namespace qb::call {

// Without a Windows desktop the only monitors are the fixture's, and they never change.
bool monitor_unchanged(const screen::Monitor& monitor) {
  const auto fixture = screen::fixture_monitors();
  return std::find(fixture.begin(), fixture.end(), monitor) != fixture.end();
}

// No main window exists outside Windows.
int probe_window_state(void*) { return 2; }

// Nor a desktop service.
Task<console::ConsoleLink> open_console_link() {
  throw Error("화면 서비스 프로세스를 확인할 수 없습니다.");
  co_return console::ConsoleLink{};
}
void post_pointer(void*, std::int32_t, std::int32_t) {}

}  // namespace qb::call
