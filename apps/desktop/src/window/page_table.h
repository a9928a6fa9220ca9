// The main window's controls: one table, created once in its order, and the pages that show them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ui/native/font_kind.h"

namespace qb::window {

using ui::FontKind;

enum class ControlKind : std::uint8_t { label = 0, button, edit, drop_down, check_box, list_view, scroll_bar };

// Pages of the window; kEveryPage marks the sidebar and header.
enum Page : std::uint8_t {
  kHostHome = 0,
  kSessionPage = 1,
  kOperatorHome = 2,
  kAddressBook = 3,
  kAccessSettings = 4,
  kHistoryPage = 5,
  kDiagnosticsPage = 6,
  kReceiveFilesPage = 7,
  kLoginPage = 8,
  kContactEditPage = 9,
  kNotesPage = 10,
  kEveryPage = 255,
};

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// One row of the control table; the rectangle is at 96 DPI, x relative to the content area for
// every control outside the sidebar.
struct ControlSpec {
  Rect rect;
  std::string_view caption;
  FontKind font;
  std::uint32_t id;
  std::uint8_t page;
  ControlKind kind;
};

inline constexpr std::uint32_t kCloseCommandId = 199;
inline constexpr std::int32_t kSidebarWidth = 168;
inline constexpr std::int32_t kClientWidth = 920;
inline constexpr std::int32_t kClientHeight = 480;

// The 153 controls in creation order.
std::span<const ControlSpec> control_table();

// The row of `id`, or null.
const ControlSpec* find_control(std::uint32_t id);

// True for the sidebar controls, which keep their x (the content is shifted by the sidebar).
bool is_sidebar_control(std::uint32_t id);

// The window class, style and extended style that a control is created with (WS_CHILD, never
// WS_VISIBLE). The values are the Windows constants; the Windows side checks them against its headers.
struct ControlClass {
  std::u16string_view class_name;
  std::uint32_t style;
  std::uint32_t ex_style;
};
ControlClass control_class(const ControlSpec& spec);

// EM_LIMITTEXT of an edit control, in characters.
std::uint32_t edit_text_limit(std::uint32_t id);

// The cue banner of an edit control, or none.
std::optional<std::string_view> cue_banner(std::uint32_t id);

// Windows style constants used by the table.
namespace style {
inline constexpr std::uint32_t kChild = 0x40000000, kVisible = 0x10000000, kTabStop = 0x00010000,
                               kVScroll = 0x00200000, kExClientEdge = 0x00000200;
inline constexpr std::uint32_t kStaticRight = 0x2, kStaticOwnerDraw = 0xD, kStaticNoPrefix = 0x80,
                               kStaticEndEllipsis = 0x4000;
inline constexpr std::uint32_t kButtonAutoCheckBox = 0x3, kButtonOwnerDraw = 0xB;
inline constexpr std::uint32_t kEditMultiline = 0x4, kEditPassword = 0x20, kEditAutoVScroll = 0x40,
                               kEditAutoHScroll = 0x80, kEditReadOnly = 0x800, kEditWantReturn = 0x1000;
inline constexpr std::uint32_t kComboDropDownList = 0x3;
inline constexpr std::uint32_t kListReport = 0x1, kListSingleSel = 0x4, kListShowSelAlways = 0x8;
inline constexpr std::uint32_t kScrollVert = 0x1;
}  // namespace style

// What decides which sidebar controls a page shows.
struct SidebarState {
  bool session = false;
  bool hosting = false;
  bool installed = false;
  bool holds_session_target = false;  // 272 is enabled
  bool keeps_last_target = false;     // 273 on pages 2 and 3
};

// Whether `show_page` shows the control on `page`: shown, hidden, or left as it is (the login
// controls 116, 121, 202 and 228, which the login state decides).
std::optional<bool> shown_on_page(const ControlSpec& spec, std::uint8_t page, const SidebarState& state);

// The page title 253.
std::string_view page_title(std::uint8_t page, bool hosting, bool installed);

// The control that takes the focus when `page` is shown after `previous`.
std::uint32_t page_focus(std::uint8_t page, std::uint8_t previous);

}  // namespace qb::window
