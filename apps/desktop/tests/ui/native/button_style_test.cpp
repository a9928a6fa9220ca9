/*
 * Pins button_colours and the sidebar lookups to literal values, without creating a window. One
 * test feeds an id, a state and a caption into button_colours and compares the three colours it
 * returns. The other sends ids through find_sidebar_button, has_sidebar_icon and is_left_aligned,
 * whose answers must agree: an id with an icon must also be found and be left-aligned. The tests
 * share no state and their rows are independent, so a row can be added anywhere.
 */
#include "ui/native/button_style.h"

#include <gtest/gtest.h>

#include <string>

namespace qb::ui {
namespace {

// The expected colours are given in the order text, border, fill, each as 0xRRGGBB, not in the
// byte order of a Windows COLORREF.
struct Case {
  const char* what;
  int id;
  ButtonState state;
  std::string caption;
  ButtonColours expected;
};

ButtonState pressed() { return {.pressed = true}; }
ButtonState disabled() { return {.enabled = false}; }
ButtonState marked(bool enabled = true) { return {.enabled = enabled, .marked = true}; }
ButtonState on_page(long long page) { return {.page = page}; }

// Some rows fix which rule wins when two apply. Id 120 is a primary button, yet disabled gives it
// the grey set; 259 is both marked and disabled, and the mark wins. Id 106 has page -1 in the
// sidebar table, and a state whose page is also -1 must not make it look current.
TEST(ButtonColours, EachRoleAndStateHasItsColours) {
  const Case cases[] = {
      {"sidebar", 250, on_page(3), "", {0xFFFFFF, 0x192F56, 0x192F56}},
      {"sidebar disabled", 121, disabled(), "", {0xA6C8FF, 0x192F56, 0x192F56}},
      {"sidebar pressed", 116, pressed(), "", {0xFFFFFF, 0x305393, 0x305393}},
      {"sidebar on its page", 250, on_page(0), "", {0xFFFFFF, 0x305393, 0x305393}},
      {"sidebar on its second page", 157, on_page(9), "", {0xFFFFFF, 0x305393, 0x305393}},
      {"sidebar without a page", 106, on_page(-1), "", {0xFFFFFF, 0x192F56, 0x192F56}},
      {"sidebar marked is no content mark", 101, marked(), "", {0xFFFFFF, 0x192F56, 0x192F56}},
      {"viewer sidebar", 1033, {}, "", {0xFFFFFF, 0x192F56, 0x192F56}},
      {"disabled", 164, disabled(), "", {0x5E6D85, 0xDFE6F0, 0xEDF1F8}},
      {"disabled primary", 120, disabled(), "", {0x5E6D85, 0xDFE6F0, 0xEDF1F8}},
      {"danger", 142, {}, "", {0x973729, 0xEFCEC8, 0xFEEEEC}},
      {"viewer danger", 1014, pressed(), "", {0x973729, 0xEFCEC8, 0xFEEEEC}},
      {"primary", 226, {}, "", {0xFFFFFF, 0x2459C4, 0x2459C4}},
      {"primary pressed", 194, pressed(), "", {0xFFFFFF, 0x192F56, 0x192F56}},
      {"link", 105, {}, "", {0x465978, 0xF3F6FB, 0xF3F6FB}},
      {"secondary", 160, {}, "", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
      {"secondary pressed", 160, pressed(), "", {0x172B4D, 0x2459C4, 0xE8F0FF}},
      {"viewer content", 1015, {}, "", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
      {"mode chosen", 111, marked(), "", {0x2459C4, 0x2459C4, 0xE8F0FF}},
      {"mode chosen, disabled", 259, marked(false), "", {0x2459C4, 0x2459C4, 0xE8F0FF}},
      {"mode not chosen, disabled", 111, disabled(), "", {0x465978, 0xF3F6FB, 0xF3F6FB}},
      {"selected row", 363, marked(), "", {0x2459C4, 0x2459C4, 0xE8F0FF}},
      {"selected row, disabled", 323, marked(false), "", {0x2459C4, 0x2459C4, 0xE8F0FF}},
      {"row not selected", 353, {}, "", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
      {"not a row id", 313, marked(), "", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
      {"card star", 312, {}, "★", {0x9E6700, 0xCAD5E7, 0xFFFFFF}},
      {"row star, disabled", 362, disabled(), "★", {0x9E6700, 0xCAD5E7, 0xFFFFFF}},
      {"empty star", 302, {}, "☆", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
      {"star caption elsewhere", 303, {}, "★", {0x172B4D, 0xCAD5E7, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ButtonColours got = button_colours(c.id, c.state, c.caption);
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(got.border, c.expected.border);
    EXPECT_EQ(got.fill, c.expected.fill);
  }
}

TEST(SidebarButtons, IconsAndTheirPages) {
  struct Expected {
    int id;
    char16_t icon;
    int page;
    int other_page;
  };
  const Expected icons[] = {
      {250, 0xE7F4, 0, -1},  {254, 0xE7F4, 1, -1},  {251, 0xE7F6, 2, 8},   {157, 0xE734, 3, 9},
      {158, 0xE713, 4, -1},  {185, 0xE81C, 5, -1},  {188, 0xE9D9, 6, -1},  {255, 0xE8B7, 7, -1},
      {272, 0xE70F, 10, -1}, {106, 0xE8A7, -1, -1}, {121, 0xE77B, -1, -1}, {202, 0xE8AC, -1, -1},
      {1004, 0xE9D9, -1, -1}, {1010, 0xE7F4, -1, -1}, {1011, 0xE91B, -1, -1}, {1012, 0xE962, -1, -1},
      {1013, 0xE8B7, -1, -1},
  };
  for (const Expected& e : icons) {
    SCOPED_TRACE(e.id);
    const SidebarButton* button = find_sidebar_button(e.id);
    // Fatal on purpose: the lines below dereference the pointer.
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->icon, e.icon);
    EXPECT_EQ(button->page, e.page);
    EXPECT_EQ(button->other_page, e.other_page);
    EXPECT_TRUE(has_sidebar_icon(e.id));
    EXPECT_TRUE(is_left_aligned(e.id));
  }
  // Sidebar membership alone decides the alignment here; these ids have an entry but no icon.
  for (const int id : {100, 101, 116, 228, 252, 1008, 1016, 1025, 1026, 1027, 1029, 1031, 1032, 1033}) {
    SCOPED_TRACE(id);
    EXPECT_NE(find_sidebar_button(id), nullptr);
    EXPECT_FALSE(has_sidebar_icon(id));
    EXPECT_TRUE(is_left_aligned(id));
  }
  // 1028 and 1030 lie between the sidebar ids 1027, 1029 and 1031, so a plain range check on the
  // id would fail here.
  for (const int id : {105, 111, 120, 142, 302, 1014, 1028, 1030}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(find_sidebar_button(id), nullptr);
    EXPECT_FALSE(has_sidebar_icon(id));
    EXPECT_FALSE(is_left_aligned(id));
  }
  // These rows are left-aligned without being looked up as sidebar buttons; the trailing id names
  // the failing one, as no trace is set.
  for (const int id : {323, 333, 343, 353, 363}) EXPECT_TRUE(is_left_aligned(id)) << id;
}

}  // namespace
}  // namespace qb::ui
