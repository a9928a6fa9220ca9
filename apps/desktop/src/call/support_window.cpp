/*
 * Decides whether an operator's pointer message acts on the window or goes back to the caller for
 * injection. A press on the caption records its offset in `SupportDrag`, which must outlive the
 * call, because later "drag" messages compute the new position from it. A new press, a
 * "support-window" message, or finding the window hidden, disabled or minimized ends the drag.
 */
#include "call/support_window.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_message.h"
#include "screen/input_injection.h"

namespace qb::call {

std::pair<std::int32_t, std::int32_t> clamp_to_work_area(std::int32_t x, std::int32_t y, std::int32_t w,
                                                         std::int32_t h, const ScreenRect& work) {
  // Taking the max keeps the upper bound from falling below the lower one, which `std::clamp`
  // requires. In an area from 0 to 1920, a width of 800 limits x to 1120; a width of 2000 would
  // give -80, so the limit becomes 0. The 64-bit subtraction cannot overflow.
  const std::int64_t right_most = std::max<std::int64_t>(work.left, std::int64_t{work.right} - w);
  const std::int64_t bottom_most = std::max<std::int64_t>(work.top, std::int64_t{work.bottom} - h);
  const auto cx = std::clamp<std::int64_t>(x, work.left, right_most);
  const auto cy = std::clamp<std::int64_t>(y, work.top, bottom_most);
  return {static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)};
}

namespace {

// The screen point of the message's "x" and "y" on the operator's monitor.
std::optional<screen::Pixel> screen_point(const nlohmann::json& m, const screen::Monitor& monitor) {
  const auto x = m.find("x");
  const auto y = m.find("y");
  if (x == m.end() || y == m.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  const auto pixel = screen::normalized_to_pixel(x->get<double>(), y->get<double>(), monitor.width, monitor.height);
  if (!pixel) return std::nullopt;
  // Adds the monitor's origin, which may be negative: pixel 100 on a monitor starting at -1920 is
  // screen x -1820.
  return screen::Pixel{monitor.left + pixel->x, monitor.top + pixel->y};
}

}  // namespace

bool handle_support_window(SupportDrag& drag, CustomerWindow& calls, void* window, const nlohmann::json& m,
                           const screen::Monitor& monitor,
                           const std::function<bool(const screen::Monitor&)>& monitor_unchanged) {
  const std::string type = message_text(m, "type");
  if (type != "support-window" && type != "down" && type != "drag") return false;
  if (type == "down") drag.dragging = false;
  if (!calls.visible_and_enabled(window)) {
    drag.dragging = false;
    return false;
  }
  if (type == "support-window") {
    drag.dragging = false;
    const auto minimize = m.find("minimize");
    if (minimize != m.end() && minimize->is_boolean() && minimize->get<bool>() != calls.minimized(window)) {
      calls.show_async(window, minimize->get<bool>());
    }
    return true;
  }
  if (calls.minimized(window)) {
    drag.dragging = false;
    return false;
  }
  const auto point = screen_point(m, monitor);
  if (!point) return false;
  const auto rect = calls.rect(window);
  if (!rect) return false;
  if (type == "down") {
    // Right presses, and presses on the window's own controls, are the operator's to inject.
    if (message_text(m, "button") == "right") return false;
    if (!monitor_unchanged(monitor)) return false;
    // A press on a child control or a covering window fails here and is left to injection.
    if (!calls.window_at(window, point->x, point->y)) return false;
    const auto part = calls.hit_test(window, point->x, point->y);
    if (!part) return true;  // a window that does not answer in time is left alone
    if (*part == WindowPart::caption) {
      // Pressing at (500, 310) with the corner at (400, 300) stores (100, 10); dragging to (650,
      // 410) then asks for (550, 400).
      drag = {true, point->x - rect->left, point->y - rect->top};
    } else if (*part == WindowPart::minimize_button) {
      calls.show_async(window, true);
    }
    return true;
  }
  if (!drag.dragging) return false;
  // Chosen by the pointer, not the window, so a drag can cross to another monitor.
  const auto work = calls.work_area_near(point->x, point->y);
  if (!work) return true;
  const auto [x, y] = clamp_to_work_area(point->x - drag.offset_x, point->y - drag.offset_y, rect->right - rect->left,
                                         rect->bottom - rect->top, *work);
  calls.move_async(window, x, y);
  return true;
}

}  // namespace qb::call
