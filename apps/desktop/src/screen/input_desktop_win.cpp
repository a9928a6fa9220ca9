#include <windows.h>

#include <vector>

#include "screen/input_desktop.h"
#include "screen/input_injection_win.h"
#include "screen/monitors_win.h"

namespace qb::screen {
namespace {

class SystemDesktop final : public InputDesktop {
 public:
  bool monitor_unchanged(const Monitor& monitor) override { return screen::monitor_unchanged(monitor); }

  bool foreground_protected() override { return is_protected_target(GetForegroundWindow()); }

  bool protected_at(std::int32_t x, std::int32_t y) override { return is_protected_target(WindowFromPoint(POINT{x, y})); }

  bool set_cursor_pos(std::int32_t x, std::int32_t y) override { return SetCursorPos(x, y) != 0; }

  std::uint32_t send_mouse(std::span<const MouseInput> inputs) override {
    return send(inputs, INPUT_MOUSE, [](INPUT& input, const MouseInput& m) {
      input.mi.mouseData = m.data;
      input.mi.dwFlags = m.flags;
    });
  }

  std::uint32_t send_keys(std::span<const Keystroke> inputs) override {
    return send(inputs, INPUT_KEYBOARD, [](INPUT& input, const Keystroke& k) {
      input.ki.wVk = k.vk;
      input.ki.wScan = k.scan;
      input.ki.dwFlags = k.flags;
    });
  }

 private:
  // One SendInput of the whole batch; every member not filled in (movement, time, extra info) is 0.
  template <typename T, typename Fill>
  static std::uint32_t send(std::span<const T> inputs, DWORD type, Fill fill) {
    if (inputs.empty()) return 0;
    std::vector<INPUT> batch(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      batch[i].type = type;
      fill(batch[i], inputs[i]);
    }
    return SendInput(static_cast<UINT>(batch.size()), batch.data(), sizeof(INPUT));
  }
};

}  // namespace

InputDesktop& system_input_desktop() {
  static SystemDesktop desktop;
  return desktop;
}

}  // namespace qb::screen
