/*
 * Answers the window questions of `handle_support_window` with Win32 calls on the handle passed
 * in. The class keeps no state, so one shared instance serves every caller. Failed rectangle,
 * hit-test and work-area queries become an empty optional, which the caller must check.
 */
#include <windows.h>

#include "call/support_window.h"

namespace qb::call {
namespace {

HWND handle(void* window) { return static_cast<HWND>(window); }

ScreenRect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The main window belongs to another thread of this process: nothing here waits for it longer
// than the hit test's 80 ms, and the show and move calls are posted to it.
class SystemCustomerWindow final : public CustomerWindow {
 public:
  bool visible_and_enabled(void* window) override {
    return IsWindowVisible(handle(window)) && IsWindowEnabled(handle(window));
  }
  bool minimized(void* window) override { return IsIconic(handle(window)) != FALSE; }
  void show_async(void* window, bool minimize) override {
    ShowWindowAsync(handle(window), minimize ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
  }
  std::optional<ScreenRect> rect(void* window) override {
    RECT r{};
    if (!GetWindowRect(handle(window), &r)) return std::nullopt;
    return from_rect(r);
  }
  bool window_at(void* window, std::int32_t x, std::int32_t y) override {
    // `WindowFromPoint` returns the child when one lies under the point, so the comparison then
    // fails.
    return WindowFromPoint(POINT{x, y}) == handle(window);
  }
  std::optional<WindowPart> hit_test(void* window, std::int32_t x, std::int32_t y) override {
    // WM_NCHITTEST expects x in the low word and y in the high word. Masking keeps a negative x
    // from spilling into y: (-10, 20) packs as 0x0014FFF6.
    const LPARAM point = static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 |
                                             (static_cast<std::uint32_t>(x) & 0xFFFF));
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(handle(window), WM_NCHITTEST, 0, point, SMTO_ABORTIFHUNG, 80, &answer)) {
      return std::nullopt;
    }
    if (answer == HTCAPTION) return WindowPart::caption;
    if (answer == HTMINBUTTON) return WindowPart::minimize_button;
    return WindowPart::other;
  }
  std::optional<ScreenRect> work_area_near(std::int32_t x, std::int32_t y) override {
    MONITORINFO info{};
    // `GetMonitorInfoW` fails unless the size is set first.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST), &info)) return std::nullopt;
    return from_rect(info.rcWork);
  }
  void move_async(void* window, std::int32_t x, std::int32_t y) override {
    // The null handle and zero sizes are ignored because of SWP_NOZORDER and SWP_NOSIZE; dropping
    // the latter would shrink the window.
    SetWindowPos(handle(window), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
  }
};

}  // namespace

CustomerWindow& system_customer_window() {
  static SystemCustomerWindow window;
  return window;
}

}  // namespace qb::call
