// How each owner-drawn button of the main window and of the viewer's tool panel looks: its role's
// colours, its sidebar icon and the page that marks a sidebar button as current.
#pragma once

#include <cstdint>
#include <string_view>

namespace qb::ui {

// A sidebar button: its icon character of the icon font (0 for none) and the pages (-1: none)
// on which it is the current one.
struct SidebarButton {
  int id;
  char16_t icon = 0;
  int page = -1;
  int other_page = -1;
};

// The sidebar button `id`, or null for a content button.
const SidebarButton* find_sidebar_button(int id);

// True for the controls that draw a sidebar icon.
bool has_sidebar_icon(int id);

// True for the buttons whose caption is left-aligned (sidebar and address-book rows).
bool is_left_aligned(int id);

// Colours as 0xRRGGBB: the caption, the rounded rectangle's pen and its brush.
struct ButtonColours {
  std::uint32_t text;
  std::uint32_t border;
  std::uint32_t fill;
  bool operator==(const ButtonColours&) const = default;
};

struct ButtonState {
  bool enabled = true;
  bool pressed = false;
  bool marked = false;  // GWLP_USERDATA set: a chosen mode button or the selected address-book row
  long long page = -1;  // the page the window shows, for sidebar buttons
};

// The colours of button `id` showing `caption` in `state`.
ButtonColours button_colours(int id, const ButtonState& state, std::string_view caption);

}  // namespace qb::ui
