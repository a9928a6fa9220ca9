#include "screen/input_desktop.h"

namespace qb::screen {
namespace {

// Input is injected only on Windows; here no desktop can be reached.
class NoDesktop final : public InputDesktop {
 public:
  bool monitor_unchanged(const Monitor&) override { return false; }
  bool foreground_protected() override { return false; }
  bool protected_at(std::int32_t, std::int32_t) override { return false; }
  bool set_cursor_pos(std::int32_t, std::int32_t) override { return false; }
  std::uint32_t send_mouse(std::span<const MouseInput>) override { return 0; }
  std::uint32_t send_keys(std::span<const Keystroke>) override { return 0; }
};

}  // namespace

InputDesktop& system_input_desktop() {
  static NoDesktop desktop;
  return desktop;
}

}  // namespace qb::screen
