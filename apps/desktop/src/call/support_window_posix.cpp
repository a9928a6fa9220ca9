#include "call/support_window.h"

namespace qb::call {
namespace {

// The main window exists only on Windows: here it is never shown, so nothing is ever taken.
class NoCustomerWindow final : public CustomerWindow {
 public:
  bool visible_and_enabled(void*) override { return false; }
  bool minimized(void*) override { return false; }
  void show_async(void*, bool) override {}
  std::optional<ScreenRect> rect(void*) override { return std::nullopt; }
  bool window_at(void*, std::int32_t, std::int32_t) override { return false; }
  std::optional<WindowPart> hit_test(void*, std::int32_t, std::int32_t) override { return std::nullopt; }
  std::optional<ScreenRect> work_area_near(std::int32_t, std::int32_t) override { return std::nullopt; }
  void move_async(void*, std::int32_t, std::int32_t) override {}
};

}  // namespace

CustomerWindow& system_customer_window() {
  static NoCustomerWindow window;
  return window;
}

}  // namespace qb::call
