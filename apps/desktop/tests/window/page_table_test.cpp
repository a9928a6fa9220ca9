/*
 * Checks the table that describes the window's controls and the functions that read it: lookup by
 * ID, window class and style, visibility per page, title and first focus. The tests walk
 * control_table(), fetch single entries with find_control and hand them to control_class or
 * shown_on_page. Visibility has three outcomes, shown, hidden and undecided, and the page tests
 * depend on keeping the last one apart. Adding, removing or moving a control means updating the
 * counts, offsets and ID sets used here.
 */
#include "window/page_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qb::window {
namespace {

// Keeps the table's order, which lets the order test compare IDs by position.
std::vector<std::uint32_t> ids_of(std::span<const ControlSpec> specs) {
  std::vector<std::uint32_t> ids;
  for (const ControlSpec& s : specs) ids.push_back(s.id);
  return ids;
}

TEST(ControlTable, HasEveryControlOnceInCreationOrder) {
  const auto table = control_table();
  // Stops the test on a wrong size, because the fixed offsets below index into this list.
  ASSERT_EQ(table.size(), 153u);
  const std::vector<std::uint32_t> ids = ids_of(table);
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), 153u) << "an id appears twice";
  // The first rows are the login page, the last the notes rows; cards and book rows sit between.
  EXPECT_EQ(ids.front(), 220u);
  // Positions 91 and 92 mark a seam between two groups of rows: 105 ends one and 234 starts the
  // next. A control inserted before them shifts these indices and the begin-based ranges below,
  // but not the last range, which counts back from the end.
  EXPECT_EQ(ids[91], 105u);
  EXPECT_EQ(ids[92], 234u);
  EXPECT_EQ(std::vector<std::uint32_t>(ids.begin() + 122, ids.begin() + 128),
            (std::vector<std::uint32_t>{300, 301, 302, 303, 304, 305}));
  EXPECT_EQ(std::vector<std::uint32_t>(ids.begin() + 134, ids.begin() + 144),
            (std::vector<std::uint32_t>{322, 323, 332, 333, 342, 343, 352, 353, 362, 363}));
  EXPECT_EQ(std::vector<std::uint32_t>(ids.end() - 9, ids.end()),
            (std::vector<std::uint32_t>{272, 273, 274, 277, 278, 279, 280, 275, 276}));
  for (const ControlSpec& s : table) {
    // A control belongs either to one page, numbered up to kNotesPage, or to the special value
    // kEveryPage.
    EXPECT_TRUE(s.page <= kNotesPage || s.page == kEveryPage) << s.id;
    EXPECT_GT(s.rect.w, 0) << s.id;
    EXPECT_GT(s.rect.h, 0) << s.id;
    // Content rectangles are stored without the sidebar's width, so it has to be added before
    // comparing with the client width. Sidebar controls are compared as they stand.
    EXPECT_LE(s.rect.x + s.rect.w + (is_sidebar_control(s.id) ? 0 : kSidebarWidth), kClientWidth) << s.id;
    EXPECT_LE(s.rect.y + s.rect.h, kClientHeight) << s.id;
    // Compares addresses, not contents: the lookup must return the table's own entry, and a copy
    // would fail.
    EXPECT_EQ(find_control(s.id), &s);
  }
  EXPECT_EQ(find_control(kCloseCommandId), nullptr) << "the close command is no control";
}

// The samples take matching parts from different slots to pin the position arithmetic. 302 and 312
// are ten IDs apart, share y 299 and lie 347 units apart in x (322 and 669). On page 3 the IDs
// step by ten as well, from 322 in the first row to 363 in the fifth.
TEST(ControlTable, GeneratedRowsFollowTheirSlots) {
  struct Case {
    std::uint32_t id;
    Rect rect;
    std::string caption;
    std::uint8_t page;
  };
  const Case cases[] = {
      {302, {322, 299, 32, 25}, "★", 2},      {312, {669, 299, 32, 25}, "★", 2},
      {315, {614, 362, 87, 29}, "이력", 2},    {310, {392, 300, 264, 23}, "", 2},
      {322, {33, 176, 33, 33}, "☆", 3},       {363, {72, 364, 263, 41}, "", 3},
  };
  for (const Case& c : cases) {
    const ControlSpec* s = find_control(c.id);
    // Ends the test on an unknown ID, since the lines after it read through the pointer.
    ASSERT_NE(s, nullptr) << c.id;
    EXPECT_EQ(s->rect, c.rect) << c.id;
    EXPECT_EQ(s->caption, c.caption) << c.id;
    EXPECT_EQ(s->page, c.page) << c.id;
  }
}

// Style words are compared whole, so an extra bit fails just like a missing one. Single-line edits
// carry kEditAutoHScroll; the multiline ones leave it out and therefore wrap long lines. The
// read-only edits have kEditReadOnly in place of kEditWantReturn. Controls of one class can still
// differ by ID, as the STATIC rows do in ellipsis, alignment and owner drawing.
TEST(ControlTable, EachKindGetsItsClassStyleAndLimits) {
  using namespace style;
  struct Case {
    std::uint32_t id;
    std::u16string_view class_name;
    std::uint32_t style;
    std::uint32_t ex_style;
    std::uint32_t limit;  // edits only
  };
  const Case cases[] = {
      {100, u"STATIC", kChild | kStaticOwnerDraw | kStaticNoPrefix, 0, 0},
      {102, u"STATIC", kChild | kStaticNoPrefix | kStaticEndEllipsis | kStaticRight, 0, 0},
      {253, u"STATIC", kChild | kStaticNoPrefix | kStaticEndEllipsis, 0, 0},
      {135, u"STATIC", kChild | kStaticNoPrefix, 0, 0},
      {260, u"STATIC", kChild | kStaticNoPrefix, 0, 0},
      {250, u"BUTTON", kChild | kButtonOwnerDraw | kTabStop, 0, 0},
      {179, u"BUTTON", kChild | kButtonAutoCheckBox | kTabStop, 0, 0},
      {122, u"EDIT", kChild | kTabStop | kEditAutoHScroll, kExClientEdge, 40},
      {156, u"EDIT", kChild | kTabStop | kEditAutoHScroll | kEditPassword, kExClientEdge, 128},
      {225, u"EDIT", kChild | kTabStop | kEditAutoHScroll | kEditPassword, kExClientEdge, 256},
      {223, u"EDIT", kChild | kTabStop | kEditAutoHScroll, kExClientEdge, 254},
      {182, u"EDIT", kChild | kTabStop | kEditAutoHScroll, kExClientEdge, 80},
      {181, u"EDIT", kChild | kTabStop | kEditAutoHScroll, kExClientEdge, 512},
      {275, u"EDIT", kChild | kTabStop | kEditMultiline | kEditAutoVScroll | kEditWantReturn | kVScroll, kExClientEdge, 2048},
      {183, u"EDIT", kChild | kTabStop | kEditMultiline | kEditAutoVScroll | kEditWantReturn | kVScroll, kExClientEdge, 512},
      {206, u"EDIT", kChild | kTabStop | kEditMultiline | kEditAutoVScroll | kEditReadOnly | kVScroll, kExClientEdge, 2097152},
      {193, u"EDIT", kChild | kTabStop | kEditMultiline | kEditAutoVScroll | kEditReadOnly | kVScroll, kExClientEdge, 512},
      {133, u"COMBOBOX", kChild | kComboDropDownList | kVScroll | kTabStop, 0, 0},
      {186, u"SysListView32", kChild | kListReport | kListSingleSel | kListShowSelAlways | kTabStop, kExClientEdge, 0},
      {238, u"SCROLLBAR", kChild | kScrollVert | kTabStop, 0, 0},
  };
  for (const Case& c : cases) {
    const ControlClass cls = control_class(*find_control(c.id));
    EXPECT_EQ(cls.class_name, c.class_name) << c.id;
    EXPECT_EQ(cls.style, c.style) << c.id;
    EXPECT_EQ(cls.ex_style, c.ex_style) << c.id;
    // A window created with these styles starts hidden, which leaves it to the page logic to
    // decide what appears.
    EXPECT_EQ(cls.style & kVisible, 0u) << c.id;
    // A 0 in the row means that the limit is not compared, not that the edit accepts no text.
    if (c.limit) EXPECT_EQ(edit_text_limit(c.id), c.limit) << c.id;
  }
  EXPECT_EQ(cue_banner(122), "8자리 코드 또는 고정 PC ID");
  EXPECT_EQ(cue_banner(181), "PC 이름, 별칭, PC ID 또는 메모");
  // For 223 only the presence of a hint matters, not its wording. Edit 156 has none, so a caller
  // must be ready for an empty result.
  EXPECT_TRUE(cue_banner(223).has_value());
  EXPECT_FALSE(cue_banner(156).has_value());
}

// The controls `show_page` shows for one state, among those it decides.
std::set<std::uint32_t> shown(std::uint8_t page, const SidebarState& state) {
  std::set<std::uint32_t> ids;
  for (const ControlSpec& s : control_table()) {
    // An undecided control is counted as not shown, so these sets cannot tell it from a hidden
    // one. ContentIsThePageAndLoginControlsAreLeftAlone checks that difference.
    if (shown_on_page(s, page, state).value_or(false)) ids.insert(s.id);
  }
  return ids;
}

std::set<std::uint32_t> sidebar_of(const std::set<std::uint32_t>& ids) {
  std::set<std::uint32_t> out;
  for (std::uint32_t id : ids) {
    // The lookup cannot miss here, because the IDs were collected from the same table.
    if (find_control(id)->page == kEveryPage) out.insert(id);
  }
  return out;
}

// The sets must match exactly. A session replaces the navigation buttons with 254, 255 and 142,
// and the operator's side adds 272, 106 and 188. Installed mode takes 252, 251, 157 and 185 off
// the home page but changes nothing in a host session. A kept last target adds 273 on pages 2 and
// 3; page 5 shows neither 273 nor 105.
TEST(ShowPage, SidebarFollowsSessionHostingAndInstalled) {
  struct Case {
    const char* what;
    std::uint8_t page;
    SidebarState state;
    std::set<std::uint32_t> sidebar;
  };
  const std::set<std::uint32_t> header = {100, 101, 102, 103, 253};
  // The five header controls belong to all the expected sets, so the rows spell out only what
  // differs.
  auto with = [&](std::set<std::uint32_t> extra) {
    extra.insert(header.begin(), header.end());
    return extra;
  };
  const Case cases[] = {
      {"customer home", 0, {}, with({250, 158, 252, 251, 157, 185, 105})},
      {"installed home", 0, {.installed = true}, with({250, 158, 105})},
      {"operator home, last target", 2, {.keeps_last_target = true}, with({250, 158, 252, 251, 157, 185, 105, 273})},
      {"address book, last target", 3, {.keeps_last_target = true}, with({250, 158, 252, 251, 157, 185, 273})},
      {"history keeps no notes button", 5, {.keeps_last_target = true}, with({250, 158, 252, 251, 157, 185})},
      {"hosting session", 1, {.session = true, .hosting = true}, with({254, 255, 142})},
      {"operator session", 1, {.session = true}, with({254, 255, 142, 272, 106, 188})},
      {"installed host session", 1, {.session = true, .hosting = true, .installed = true}, with({254, 255, 142})},
      {"login page", 8, {}, with({250, 158, 252, 251, 157, 185, 105})},
      {"access settings", 4, {}, with({250, 158, 252, 251, 157, 185, 105})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sidebar_of(shown(c.page, c.state)), c.sidebar) << c.what;
  }
}

// A content control is decided on each page: true on its own, false on the others. The four login
// controls give no value at all, which is how the function says that their visibility is not its
// to change.
TEST(ShowPage, ContentIsThePageAndLoginControlsAreLeftAlone) {
  for (std::uint8_t page = 0; page <= kNotesPage; ++page) {
    for (const ControlSpec& s : control_table()) {
      const std::optional<bool> decided = shown_on_page(s, page, {});
      if (s.page != kEveryPage) {
        // Comparing the optional with a plain bool also fails when it is empty, so an undecided
        // content control cannot pass as hidden.
        EXPECT_EQ(decided, s.page == page) << int(page) << " " << s.id;
      } else if (s.id == 116 || s.id == 121 || s.id == 202 || s.id == 228) {
        EXPECT_FALSE(decided.has_value()) << s.id;
      }
    }
  }
}

TEST(ShowPage, TitlesAndFocus) {
  // The third argument changes the title of page 0, and the second decides between the two titles
  // of page 1. A host sees the same title there as on the ordinary home page.
  EXPECT_EQ(page_title(0, false, true), "설치형 호스트");
  EXPECT_EQ(page_title(0, false, false), "지원받기");
  EXPECT_EQ(page_title(1, true, false), "지원받기");
  EXPECT_EQ(page_title(1, false, false), "원격 상담");
  EXPECT_EQ(page_title(9, false, false), "고객 PC 관리");
  // The index is the page number, so the array needs one entry for each page through kNotesPage.
  const std::uint32_t focus[] = {120, 130, 122, 181, 166, 186, 195, 206, 223, 182, 275};
  for (std::uint8_t page = 0; page <= kNotesPage; ++page) EXPECT_EQ(page_focus(page, 2), focus[page]);
  // With kAccessSettings as the second argument, page 0 puts the focus on 158 instead of its usual
  // 120.
  EXPECT_EQ(page_focus(0, kAccessSettings), 158u);
}

}  // namespace
}  // namespace qb::window
