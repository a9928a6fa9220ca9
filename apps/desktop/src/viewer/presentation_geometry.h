// Where the host's picture sits in the viewer window: fitted or zoomed inside the picture area
// between the tool strip and the side panel, panned when it is larger than the area, and how a
// window point maps back to picture fractions for input. Also the zoom table, the relay badge's
// place and the texts of the monitor menu. Pure arithmetic; the window code feeds it the numbers
// of ViewerState and the client size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "screen/monitors.h"

namespace qb::viewer {

using Instant = std::chrono::steady_clock::time_point;

// The numbers the picture's geometry depends on (client pixels).
struct PictureView {
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  std::int32_t strip_width = 0;    // left edge of the picture area
  std::int32_t right_reserve = 0;  // taken from the area on the right (the panel, in wide windows)
  std::int32_t panel_width = 0;    // the panel covers this much of the right side
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::int32_t zoom_percent = 0;  // 0 fits the picture to the area
  std::int32_t pan_x = 0;         // relative to the centred position
  std::int32_t pan_y = 0;
  bool picture_present = false;
  bool panning = false;
  bool with_chrome = true;  // false in the console join mode: the window scales the picture itself
};

struct PictureSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The displayed size of a fw x fh picture in a vw x vh area: z% of it when zoomed, else the
// largest size of the same shape that fits. fw and fh must not be 0 when fitting.
PictureSize displayed_size(std::uint32_t fw, std::uint32_t fh, std::uint32_t vw, std::uint32_t vh,
                           std::int32_t zoom_percent);

// The picture's offset inside the area on one axis: centred when it fits, else the centred
// position moved by `pan` and clamped so that no edge comes inside the area.
std::int32_t picture_offset(std::int32_t area, std::int32_t displayed, std::int32_t pan);

// A rectangle in client pixels.
struct ClientRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ClientRect&) const = default;
};

// Where the picture is drawn (window with chrome), or none when nothing is drawn (no picture, an
// empty picture or area).
std::optional<ClientRect> picture_placement(const PictureView& view);

// A window point as fractions (0..1) of the picture, or none when it is not on the picture.
std::optional<std::pair<double, double>> map_to_remote(const PictureView& view, float x, float y);

// The pan after a middle-button drag by (dx, dy), taken from where the picture is shown now so
// that a pan already clamped at an edge does not have to be dragged back first.
std::pair<std::int32_t, std::int32_t> pan_after_drag(const PictureView& view, std::int32_t dx, std::int32_t dy);

struct ZoomEntry {
  std::uint16_t command = 0;
  std::string_view label;
  std::int32_t percent = 0;
};
inline constexpr ZoomEntry kZoomTable[] = {{1020, "창에 맞추기", 0},
                                           {1021, "원본 크기 · 100%", 100},
                                           {1022, "확대 · 125%", 125},
                                           {1023, "확대 · 150%", 150},
                                           {1024, "확대 · 200%", 200}};

// The zoom entry of a menu command 1020..1024, none for any other command.
std::optional<ZoomEntry> zoom_entry(std::uint16_t command);

// The zoom button's text for an entry: the fit label or "125%", followed by "  ▾".
std::string zoom_button_text(const ZoomEntry& entry);

// The "TURN" badge over the picture while the strip is hidden: 64 x 22 at 96 DPI, 10 px from the
// picture band's right edge.
ClientRect relay_badge_rect(std::int32_t client_width, std::int32_t panel_width, std::uint32_t dpi);

// The mouse is near the badge (which then steps aside) within 10 px at 96 DPI left of and below it.
bool near_relay_badge(const ClientRect& badge, std::int32_t x, std::int32_t y, std::uint32_t dpi);

// The monitor menu's text: "모니터 2 (주 모니터) · 2560×1440", or "Windows 화면 · 1920×1080" for the
// installed host's console picture.
std::string monitor_label(const screen::Monitor& monitor);

// Moves `cursor` past the entries from it on whose id is `id` and past the first one that differs.
// `found` tells whether such an entry came, `count` how many equal entries came before it.
struct RunEnd {
  bool found = false;
  std::size_t count = 0;
  bool operator==(const RunEnd&) const = default;
};
RunEnd find_run_end(std::span<const screen::Monitor> entries, std::size_t& cursor, std::string_view id);

// The customer-window minimise or restore being pressed on the host: the next send is due at
// `deadline`, `attempts` sends are left after it.
struct WindowRequest {
  Instant deadline{};
  std::uint64_t epoch = 0;
  bool minimize = false;
  std::uint32_t attempts = 0;
  bool operator==(const WindowRequest&) const = default;
};
inline constexpr std::chrono::milliseconds kWindowRequestRepeat{550};
// The request after a send at `now` with `attempts` sends left: due 550 ms later, one send fewer.
WindowRequest viewer_deadline(std::uint64_t epoch, bool minimize, Instant now, std::uint32_t attempts);

}  // namespace qb::viewer
