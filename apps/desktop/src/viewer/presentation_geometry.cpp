/*
 * Computes where the picture is drawn and inverts that placement to map a window point back to it.
 * `displayed_size` gives the size and `picture_offset` the position on each axis;
 * `placement_in_area` joins them for drawing, input mapping and panning alike, so that these
 * agree. Its offsets are relative to the picture area, and the strip width is added or subtracted
 * at the edges of that calculation. The remaining functions are independent helpers for menu
 * texts, the badge and repeated window requests. Nothing here keeps state between calls.
 */
#include "viewer/presentation_geometry.h"

#include <algorithm>
#include <limits>

#include "viewer/dpi_scale.h"

namespace qb::viewer {

PictureSize displayed_size(std::uint32_t fw, std::uint32_t fh, std::uint32_t vw, std::uint32_t vh,
                           std::int32_t zoom_percent) {
  // Zooming ignores the area and rounds down: 125% of 1366 x 768 is 1707 x 960. The product is
  // 64-bit so that large frames do not overflow it.
  if (zoom_percent > 0) {
    return {static_cast<std::int32_t>(static_cast<std::int64_t>(zoom_percent) * fw / 100),
            static_cast<std::int32_t>(static_cast<std::int64_t>(zoom_percent) * fh / 100)};
  }
  const std::uint64_t w = fw, h = fh, area_w = vw, area_h = vh;
  // Compares the two shapes by cross-multiplying, which avoids rounding. For 1920 x 1080 in 1000 x
  // 800, 1536000 is not below 1080000, so the width fills the area and the height is 1000 * 1080 /
  // 1920 = 562.
  if (w * area_h < area_w * h) return {static_cast<std::int32_t>(w * area_h / h), static_cast<std::int32_t>(area_h)};
  return {static_cast<std::int32_t>(area_w), static_cast<std::int32_t>(area_w * h / w)};
}

std::int32_t picture_offset(std::int32_t area, std::int32_t displayed, std::int32_t pan) {
  const std::int32_t slack = area - displayed;
  if (slack >= 0) return slack / 2;
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  // Added in 64 bits because an extreme pan could overflow 32.
  const auto moved = static_cast<std::int32_t>(std::clamp(std::int64_t{slack / 2} + pan, low, high));
  // Slack is negative here, so the range is valid. With area 1000 and picture 1600 the centre is
  // -300: pan 100 gives -200, pan 500 stops at 0 and pan -500 stops at -600.
  return std::clamp(moved, slack, 0);
}

namespace {

// The picture area's width in a window with chrome (may be 0 or less in tiny windows).
std::int32_t area_width(const PictureView& view) {
  return view.client_width - (view.strip_width + view.right_reserve);
}

// Size and offsets of the picture in the area, as painting computes them; none when nothing is drawn.
std::optional<ClientRect> placement_in_area(const PictureView& view) {
  const std::int32_t vw = area_width(view);
  // These checks must precede the casts below, where a negative size would turn into a huge
  // unsigned one, and they keep the fit from dividing by zero.
  if (!view.picture_present || view.frame_width == 0 || view.frame_height == 0 || view.client_height <= 0 || vw <= 0)
    return std::nullopt;
  const PictureSize shown = displayed_size(view.frame_width, view.frame_height, static_cast<std::uint32_t>(vw),
                                           static_cast<std::uint32_t>(view.client_height), view.zoom_percent);
  return ClientRect{picture_offset(vw, shown.width, view.pan_x),
                     picture_offset(view.client_height, shown.height, view.pan_y), shown.width, shown.height};
}

}  // namespace

std::optional<ClientRect> picture_placement(const PictureView& view) {
  auto rect = placement_in_area(view);
  if (rect) rect->x += view.strip_width;
  return rect;
}

std::optional<std::pair<double, double>> map_to_remote(const PictureView& view, float x, float y) {
  // Without chrome the picture is fitted to the whole client area; zoom, pan, strip and panel play
  // no part.
  if (!view.with_chrome) {
    if (view.frame_width == 0 || view.frame_height == 0 || view.client_width <= 0 || view.client_height <= 0)
      return std::nullopt;
    const PictureSize shown = displayed_size(view.frame_width, view.frame_height,
                                             static_cast<std::uint32_t>(view.client_width),
                                             static_cast<std::uint32_t>(view.client_height), 0);
    // The divisor below is the size minus one, which would be 0 for a single pixel.
    if (shown.width < 2 || shown.height < 2) return std::nullopt;
    const double px = x - (view.client_width - shown.width) / 2;
    const double py = y - (view.client_height - shown.height) / 2;
    if (px < 0 || py < 0 || px >= shown.width || py >= shown.height) return std::nullopt;
    return std::pair{px / (shown.width - 1), py / (shown.height - 1)};
  }
  // Tested apart from the area because the panel can cover more than `right_reserve` takes away,
  // and so lie over the picture.
  if (x >= view.client_width - view.panel_width) return std::nullopt;
  const std::int32_t vw = std::max(area_width(view), 0);
  if (!view.picture_present || view.panning || x < view.strip_width || y < 0 || y >= view.client_height ||
      x >= view.strip_width + vw)
    return std::nullopt;
  const auto rect = placement_in_area(view);
  if (!rect) return std::nullopt;
  const double px = static_cast<double>(x) - view.strip_width - rect->x;
  const double py = static_cast<double>(y) - rect->y;
  if (px < 0 || py < 0 || px >= rect->width || py >= rect->height || rect->width < 2 || rect->height < 2)
    return std::nullopt;
  // Dividing by the size minus one maps the last pixel to 1.0: at width 101, 50 gives 0.5 and 100
  // gives 1.0. A fractional 100.5 would give 1.005, hence the cap.
  return std::pair{std::min(px / (rect->width - 1), 1.0), std::min(py / (rect->height - 1), 1.0)};
}

std::pair<std::int32_t, std::int32_t> pan_after_drag(const PictureView& view, std::int32_t dx, std::int32_t dy) {
  const auto rect = placement_in_area(view);
  if (!rect) return {view.pan_x, view.pan_y};
  const std::int32_t vw = area_width(view);
  // Subtracting the centred position leaves the pan actually in effect. With area 1000, picture
  // 1600 and pan 500, the picture sits at 0, so the effective pan is 300; dragging by -10 gives
  // 290 and moves it at once to -10.
  return {rect->x - (vw - rect->width) / 2 + dx, rect->y - (view.client_height - rect->height) / 2 + dy};
}

std::optional<ZoomEntry> zoom_entry(std::uint16_t command) {
  for (const ZoomEntry& entry : kZoomTable)
    if (entry.command == command) return entry;
  return std::nullopt;
}

std::string zoom_button_text(const ZoomEntry& entry) {
  // Only the fit entry shows its label; 100% shows the number rather than its menu text.
  std::string text = entry.percent == 0 ? std::string(entry.label) : std::to_string(entry.percent) + "%";
  return text + "  ▾";
}

ClientRect relay_badge_rect(std::int32_t client_width, std::int32_t panel_width, std::uint32_t dpi) {
  const std::int32_t right = client_width - panel_width - scale_length(10, dpi);
  const std::int32_t top = scale_length(21, dpi) - scale_length(11, dpi);
  // The height is the distance between two separately scaled edges; at 96 DPI they are 10 and 32,
  // which makes 22.
  return {right - scale_length(64, dpi), top, scale_length(64, dpi), scale_length(21, dpi) + scale_length(11, dpi) - top};
}

bool near_relay_badge(const ClientRect& badge, std::int32_t x, std::int32_t y, std::uint32_t dpi) {
  const std::int32_t margin = scale_length(10, dpi);
  // Only the left and lower sides are bounded, so a point further right or higher also counts as
  // near.
  return x >= badge.x - margin && y <= badge.y + badge.height + margin;
}

std::string monitor_label(const screen::Monitor& monitor) {
  const std::string size = std::to_string(monitor.width) + "×" + std::to_string(monitor.height);
  const std::string_view id = monitor.id;
  if (id.starts_with("CONSOLE-")) return "Windows 화면 · " + size;
  // "DISPLAY2" becomes "2"; an id without that prefix is shown whole.
  const std::string_view name = id.starts_with("DISPLAY") ? id.substr(7) : id;
  return "모니터 " + std::string(name) + (monitor.primary ? " (주 모니터)" : "") + " · " + size;
}

RunEnd find_run_end(std::span<const screen::Monitor> entries, std::size_t& cursor, std::string_view id) {
  RunEnd run;
  while (cursor < entries.size()) {
    const bool same = entries[cursor].id == id;
    // Advancing before the test consumes the differing entry as well. For ids A, A, B, C searched
    // for A from 0, the count is 2 and the cursor ends at 3; running off the end leaves `found`
    // false.
    ++cursor;
    if (!same) {
      run.found = true;
      break;
    }
    ++run.count;
  }
  return run;
}

WindowRequest viewer_deadline(std::uint64_t epoch, bool minimize, Instant now, std::uint32_t attempts) {
  // The count stops at 0, since subtracting from an unsigned 0 would wrap to a huge number of
  // attempts.
  return {now + kWindowRequestRepeat, epoch, minimize, attempts > 0 ? attempts - 1 : 0};
}

}  // namespace qb::viewer
