// The customer's main window as an operator drives it through the remote pointer: minimising and
// restoring it from the viewer, and dragging it by its caption. The decisions are portable; the
// window itself is reached through `CustomerWindow`, the real Windows calls by default.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "screen/monitors.h"

namespace qb::call {

// A caption drag under way: the pointer minus the window's top-left corner at its start.
struct SupportDrag {
  bool dragging = false;
  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  bool operator==(const SupportDrag&) const = default;
};

struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// What the answer of WM_NCHITTEST says about a point of the window.
enum class WindowPart { caption, minimize_button, other };

// The window calls `handle_support_window` makes on the main window's handle.
class CustomerWindow {
 public:
  virtual ~CustomerWindow() = default;
  virtual bool visible_and_enabled(void* window) = 0;
  virtual bool minimized(void* window) = 0;
  // ShowWindowAsync with SW_SHOWMINNOACTIVE or SW_SHOWNOACTIVATE: never activates the window.
  virtual void show_async(void* window, bool minimize) = 0;
  virtual std::optional<ScreenRect> rect(void* window) = 0;
  // Whether the top-most window at the point is the window itself (not a child, not another).
  virtual bool window_at(void* window, std::int32_t x, std::int32_t y) = 0;
  // The hit test, waiting at most 80 ms for the window's thread; nothing when it failed.
  virtual std::optional<WindowPart> hit_test(void* window, std::int32_t x, std::int32_t y) = 0;
  // The work area of the monitor nearest to the point; nothing when it cannot be read.
  virtual std::optional<ScreenRect> work_area_near(std::int32_t x, std::int32_t y) = 0;
  // Moves the window without sizing, reordering, activating or waiting for it.
  virtual void move_async(void* window, std::int32_t x, std::int32_t y) = 0;
};

// The process's real window calls; outside Windows there is no window, and every question says so.
CustomerWindow& system_customer_window();

// Where a window of width `w` (height `h`) dragged to (x, y) comes to rest inside `work`: raised to
// the work area's left and top, lowered to keep its right and bottom inside, the left and top edges
// winning for a window larger than the area.
std::pair<std::int32_t, std::int32_t> clamp_to_work_area(std::int32_t x, std::int32_t y, std::int32_t w,
                                                         std::int32_t h, const ScreenRect& work);

// Offers an operator's "support-window", "down" or "drag" to the customer's main window; true
// when the window took it (the caller then injects nothing). `monitor` is the one the operator
// sees; a press is taken only while `monitor_unchanged` says it is still in place.
bool handle_support_window(SupportDrag& drag, CustomerWindow& calls, void* window, const nlohmann::json& message,
                           const screen::Monitor& monitor,
                           const std::function<bool(const screen::Monitor&)>& monitor_unchanged);

}  // namespace qb::call
