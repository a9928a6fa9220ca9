/*
 * Maps a button id to its look, using a table for sidebar buttons and id tests for the others.
 * button_colours returns at the first style that matches, so the order of its tests decides which
 * one wins when several apply. Nothing is kept between calls: the caller passes the enabled,
 * pressed, marked and page state each time.
 */
#include "ui/native/button_style.h"

namespace qb::ui {
namespace {

constexpr std::uint32_t kSidebar = 0x192F56;
constexpr std::uint32_t kSidebarCurrent = 0x305393;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kAccent = 0x2459C4;
constexpr std::uint32_t kAccentLight = 0xE8F0FF;
constexpr std::uint32_t kQuiet = 0x465978;
constexpr std::uint32_t kQuietFill = 0xF3F6FB;
constexpr std::uint32_t kSecondaryBorder = 0xCAD5E7;

constexpr ButtonColours kChosen{kAccent, kAccent, kAccentLight};
constexpr ButtonColours kQuietButton{kQuiet, kQuietFill, kQuietFill};

// Entries read id, icon, page, other_page, and omitted fields keep their defaults 0, -1, -1. {157,
// 0xE734, 3, 9} has an icon and is current on pages 3 and 9, while {228} has no icon and belongs
// to no page.
constexpr SidebarButton kSidebarButtons[] = {
    {100},           {101},           {106, 0xE8A7},       {116},           {121, 0xE77B},
    {157, 0xE734, 3, 9}, {158, 0xE713, 4}, {185, 0xE81C, 5}, {188, 0xE9D9, 6}, {202, 0xE8AC},
    {228},           {250, 0xE7F4, 0}, {251, 0xE7F6, 2, 8}, {252},          {254, 0xE7F4, 1},
    {255, 0xE8B7, 7}, {272, 0xE70F, 10}, {1004, 0xE9D9},   {1008},          {1010, 0xE7F4},
    {1011, 0xE91B},  {1012, 0xE962},  {1013, 0xE8B7},      {1016},          {1025},
    {1026},          {1027},          {1029},              {1031},          {1032},
    {1033},
};

bool is_primary(int id) {
  switch (id) {
    case 120: case 123: case 136: case 168: case 184: case 194: case 226: case 263:
      return true;
    default:
      return false;
  }
}

// The address-book row buttons 323, 333, ... 363 and the favourite toggles 302, 312, ... 362.
bool is_book_row(int id) { return id >= 323 && id <= 363 && id % 10 == 3; }
bool is_favourite_toggle(int id) { return id >= 302 && id <= 362 && id % 10 == 2; }

}  // namespace

// The pointer refers into the constant table, so callers may keep it and must not free it.
const SidebarButton* find_sidebar_button(int id) {
  for (const SidebarButton& button : kSidebarButtons) {
    if (button.id == id) return &button;
  }
  return nullptr;
}

bool has_sidebar_icon(int id) {
  const SidebarButton* button = find_sidebar_button(id);
  return button != nullptr && button->icon != 0;
}

bool is_left_aligned(int id) { return find_sidebar_button(id) != nullptr || is_book_row(id); }

ButtonColours button_colours(int id, const ButtonState& state, std::string_view caption) {
  if (const SidebarButton* sidebar = find_sidebar_button(id)) {
    // Without the page >= 0 test, a button bound to no page would match a state whose page is
    // still -1.
    const bool current =
        state.pressed || (sidebar->page >= 0 && (state.page == sidebar->page || state.page == sidebar->other_page));
    const std::uint32_t back = current ? kSidebarCurrent : kSidebar;
    return {state.enabled ? kWhite : 0xA6C8FF, back, back};
  }
  // The mode, row and star styles show a choice, which a disabled button still shows.
  if (id == 111 || id == 259) return state.marked ? kChosen : kQuietButton;
  if (state.marked && is_book_row(id)) return kChosen;
  // A favourite toggle with another caption falls through to the general styles below.
  if (is_favourite_toggle(id) && caption == "★") return {0x9E6700, kSecondaryBorder, kWhite};
  // From here on disabled outranks the role: a disabled danger or primary button gets the same
  // grey as a plain one.
  if (!state.enabled) return {0x5E6D85, 0xDFE6F0, 0xEDF1F8};
  if (id == 142 || id == 1014) return {0x973729, 0xEFCEC8, 0xFEEEEC};
  if (is_primary(id)) {
    const std::uint32_t edge = state.pressed ? kSidebar : kAccent;
    return {kWhite, edge, edge};
  }
  if (id == 105) return kQuietButton;
  return {0x172B4D, state.pressed ? kAccent : kSecondaryBorder, state.pressed ? kAccentLight : kWhite};
}

}  // namespace qb::ui
