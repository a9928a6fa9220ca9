// The arithmetic of the viewer's chrome: the two slide animations (tool strip on the left, side
// panel on the right) and where every strip button and panel control goes for a client size,
// DPI and the animations' current values. The window code applies the result to its controls.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qb::viewer {

using Instant = std::chrono::steady_clock::time_point;

// A 0.19 s cubic ease-out between hidden (0) and shown (1).
struct SlideAnimation {
  Instant start{};
  float start_value = 0.0f;
  bool target = false;
};
inline constexpr std::chrono::milliseconds kSlideDuration{190};

// target + (start value - target) x (1 - min(elapsed / 0.19 s, 1))^3.
float slide_value(const SlideAnimation& slide, Instant now);

// Freezes the current value (under the old target), restarts the clock and sets the new target,
// so that a reversed slide goes on from where it is.
void retarget_slide(SlideAnimation& slide, bool target, Instant now);

// Starts hiding a slide that is heading for shown; a hidden one stays as it is.
void ease_out_step(SlideAnimation& slide, Instant now);

// The panel's tabs, by the command that opens them.
enum class PanelTab : std::uint16_t { files = 1013, diagnostics = 1004, notes = 1027 };

// What the layout depends on.
struct SidePanelInput {
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  std::uint32_t dpi = 96;  // as GetDpiForWindow reports it; 0 (its failure) counts as 96
  float strip_value = 0.0f;
  float panel_value = 0.0f;
  bool strip_shown = false;  // the strip animation's target
  bool panel_open = false;   // the panel animation's target
  std::uint32_t monitor_count = 0;
  bool customer_window_known = false;
  PanelTab tab = PanelTab::notes;
};

// One control's place; a hidden control keeps an empty rectangle.
struct ControlPlace {
  std::uint16_t id = 0;
  bool visible = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ControlPlace&) const = default;
};

// The tool strip's buttons and the panel's controls, in the order they are created.
inline constexpr std::array<std::uint16_t, 17> kToolStripControls = {
    1012, 1013, 1004, 1010, 1011, 1026, 1016, 1025, 1008, 1027, 1029, 106, 1015, 1014, 1031, 1032, 1033};
inline constexpr std::array<std::uint16_t, 16> kSidePanelControls = {
    1041, 276, 1042, 1043, 275, 103, 193, 194, 138, 139, 203, 140, 141, 204, 269, 1028};

struct SidePanelLayout {
  std::int32_t full_panel_width = 0;  // P: the open panel's width
  std::int32_t panel_width = 0;       // p: its width now
  std::int32_t strip_width = 0;       // s: 0 when the strip is hidden or the window too small
  std::int32_t right_reserve = 0;     // p in windows at least 920 px wide at 96 DPI, else 0
  bool compact = false;               // a low window: the panel's tabs drop or shrink parts
  std::array<ControlPlace, 17> strip{};
  std::array<ControlPlace, 16> panel{};
  std::string_view strip_handle_text;  // 1015
  std::string_view panel_handle_text;  // 1028
  std::string_view title;              // 1041: the selected tab's name
  std::uint16_t focus_control = 0;     // the selected tab's main control
};

// Narrow windows give the panel priority: below 564 px at 96 DPI an open panel sends a shown
// strip away.
bool narrow_window_hides_strip(std::int32_t client_width, std::uint32_t dpi, bool panel_open, bool strip_shown);

// The tool strip's row height at 96 DPI: the client height shared among its rows (ten, one more
// with monitor switching, one more with the customer-window button), at least 20. Signed: in a
// window lower than the rows' margin it is the minimum, not a wrapped huge number.
std::int32_t strip_row_height(std::int32_t client_height, std::uint32_t dpi, std::uint32_t monitor_count,
                              bool customer_window_known);

SidePanelLayout side_panel_geometry(const SidePanelInput& input);

// The place of control `id` in a layout, none for an id that is not in it.
std::optional<ControlPlace> find_place(const SidePanelLayout& layout, std::uint16_t id);

}  // namespace qb::viewer
