/*
 * Checks where the side panel layout puts each control of the left strip and the right panel for a
 * given client size, DPI, tab and slide position. A SidePanelInput goes into side_panel_geometry,
 * which returns the widths, texts, focus control and one place per control id, hidden ones
 * included. Most expected numbers are written for 96 DPI and scaled by DPI / 96 with halves
 * rounded up. The slide tests cover the animation whose value between 0 and 1 is an input to that
 * layout.
 */
#include <gtest/gtest.h>

#include <vector>

#include "viewer/side_panel_layout.h"

namespace qb::viewer {
namespace {

// The common starting point: both slides finished, one monitor and the default tab, which is the
// notes. Tests change single fields from here, so the flags and the slide values have to agree.
SidePanelInput open_window(std::int32_t w, std::int32_t h, std::uint32_t dpi) {
  SidePanelInput in;
  in.client_width = w;
  in.client_height = h;
  in.dpi = dpi;
  in.strip_value = 1.0f;
  in.panel_value = 1.0f;
  in.strip_shown = true;
  in.panel_open = true;
  in.monitor_count = 1;
  return in;
}

// The expected places of some controls; every control not listed must be hidden.
void expect_places(const SidePanelLayout& layout, const std::vector<ControlPlace>& shown) {
  for (const ControlPlace& want : shown) EXPECT_EQ(find_place(layout, want.id), want) << "control " << want.id;
  const auto listed = [&](std::uint16_t id) {
    for (const ControlPlace& p : shown)
      if (p.id == id) return true;
    return false;
  };
  // Strip and panel are walked through pointers to their first elements, so one loop serves both;
  // the pointer also tells which size applies.
  for (const auto* places : {&layout.strip[0], &layout.panel[0]}) {
    const std::size_t n = places == &layout.strip[0] ? layout.strip.size() : layout.panel.size();
    for (std::size_t i = 0; i < n; ++i)
      if (!listed(places[i].id)) EXPECT_FALSE(places[i].visible) << "control " << places[i].id << " is shown";
  }
}

// Strip buttons are 148 wide with 10 px on both sides, in rows 36 apart starting at 7. 1014 is
// placed from the bottom, 720 - 43 = 677. The handles are centred, (720 - 52) / 2 = 334, and sit
// just outside their bars: 168 on the left, 1280 - 332 - 24 = 924 on the right. Panel content
// starts 16 px inside the panel and is 300 wide.
TEST(SidePanelLayoutTest, WideWindowAt96Dpi) {
  const SidePanelLayout l = side_panel_geometry(open_window(1280, 720, 96));
  EXPECT_EQ(l.full_panel_width, 332);
  EXPECT_EQ(l.panel_width, 332);
  EXPECT_EQ(l.right_reserve, 332);
  EXPECT_EQ(l.strip_width, 168);
  EXPECT_EQ(1280 - l.strip_width - l.right_reserve, 780);  // the picture area
  EXPECT_FALSE(l.compact);
  EXPECT_EQ(l.title, "상담 메모");
  EXPECT_EQ(l.strip_handle_text, "‹");
  EXPECT_EQ(l.panel_handle_text, "›");
  // 275 is the control that gets the keyboard on this tab.
  EXPECT_EQ(l.focus_control, 275);
  expect_places(l, {
                       {1012, true, 10, 7, 148, 32},    {1013, true, 10, 43, 148, 32},
                       {1004, true, 10, 79, 148, 32},   {1011, true, 10, 115, 148, 32},
                       {1026, true, 10, 151, 148, 32},  {1016, true, 10, 187, 148, 32},
                       {1025, true, 10, 223, 148, 32},  {1008, true, 10, 259, 148, 32},
                       {1027, true, 10, 295, 148, 32},  {106, true, 10, 331, 148, 32},
                       {1014, true, 10, 677, 148, 32},  {1015, true, 168, 334, 24, 52},
                       {1028, true, 924, 334, 24, 52},  {1041, true, 964, 13, 256, 39},
                       {276, true, 1230, 13, 34, 34},   {1042, true, 964, 61, 300, 45},
                       {1043, true, 964, 115, 300, 76}, {275, true, 964, 198, 300, 468},
                       {103, true, 964, 680, 300, 35},
                   });
}

// The values are those of the 96 DPI test times 1.5, with halves going up: y 7 becomes 10.5 and
// then 11, height 39 becomes 58.5 and then 59. Distances from the bottom are scaled before they
// are subtracted: 1080 - 65 = 1015.
TEST(SidePanelLayoutTest, WideWindowAt144DpiScalesEveryLength) {
  const SidePanelLayout l = side_panel_geometry(open_window(1920, 1080, 144));
  EXPECT_EQ(l.full_panel_width, 498);
  EXPECT_EQ(l.strip_width, 252);
  EXPECT_EQ(l.right_reserve, 498);
  expect_places(l, {
                       {1012, true, 15, 11, 222, 48},    {1013, true, 15, 65, 222, 48},
                       {1004, true, 15, 119, 222, 48},   {1011, true, 15, 173, 222, 48},
                       {1026, true, 15, 227, 222, 48},   {1016, true, 15, 281, 222, 48},
                       {1025, true, 15, 335, 222, 48},   {1008, true, 15, 389, 222, 48},
                       {1027, true, 15, 443, 222, 48},   {106, true, 15, 497, 222, 48},
                       {1014, true, 15, 1015, 222, 48},  {1015, true, 252, 501, 36, 78},
                       {1028, true, 1386, 501, 36, 78},  {1041, true, 1446, 20, 384, 59},
                       {276, true, 1845, 20, 51, 51},    {1042, true, 1446, 92, 450, 68},
                       {1043, true, 1446, 173, 450, 114}, {275, true, 1446, 297, 450, 702},
                       {103, true, 1446, 1020, 450, 53},
                   });
  // A DPI that could not be read lays out as 96.
  SidePanelInput failed = open_window(1280, 720, 0);
  const SidePanelLayout at_zero = side_panel_geometry(failed);
  const SidePanelLayout at_96 = side_panel_geometry(open_window(1280, 720, 96));
  // Compares all places of both bars, hidden ones too.
  EXPECT_EQ(at_zero.strip, at_96.strip);
  EXPECT_EQ(at_zero.panel, at_96.panel);
}

// The pairs sit on both sides of each limit. The panel takes its full width or the client width
// less 72, whichever is smaller: 309 - 72 = 237, and 464 - 108 = 356 at 144 DPI. With a width of
// 50 that would be negative, so 1 is the floor.
TEST(SidePanelLayoutTest, WidthThresholds) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t dpi;
    std::int32_t panel, reserve, strip;
    bool handle;  // 1015
  } cases[] = {
      {900, 720, 96, 332, 0, 168, true},      // below 920: the panel overlays the picture
      {920, 720, 96, 332, 332, 168, true},
      {1379, 1080, 144, 498, 0, 252, true},   // R(920) = 1380
      {1380, 1080, 144, 498, 498, 252, true},
      {1280, 313, 96, 332, 332, 0, false},    // too low for the strip and its handle
      {1280, 314, 96, 332, 332, 168, true},
      {309, 720, 96, 237, 0, 0, false},       // too narrow
      {464, 470, 144, 356, 0, 0, false},      // R(310) = 465
      {50, 720, 96, 1, 0, 0, false},          // the panel is never narrower than 1
  };
  for (const Case& c : cases) {
    const SidePanelLayout l = side_panel_geometry(open_window(c.w, c.h, c.dpi));
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.dpi);
    EXPECT_EQ(l.panel_width, c.panel);
    EXPECT_EQ(l.right_reserve, c.reserve);
    EXPECT_EQ(l.strip_width, c.strip);
    // Hidden controls still have a place, so the lookup can be dereferenced for any id used here.
    EXPECT_EQ(find_place(l, 1015)->visible, c.handle);
    EXPECT_EQ(find_place(l, 1012)->visible, c.strip > 0);
    // Tiny panels keep every content size at least 1.
    for (const ControlPlace& p : l.panel)
      if (p.visible) EXPECT_TRUE(p.width >= 1 && p.height >= 1) << p.id;
  }
}

// The strip gives way when it is shown, the panel is open and the window is below 564 px at 96
// DPI, which is 846 at 144. If either one is closed there is no conflict, however narrow the
// window.
TEST(SidePanelLayoutTest, NarrowWindowsGiveThePanelPriority) {
  struct Case {
    std::int32_t w;
    std::uint32_t dpi;
    bool panel_open, strip_shown, hides;
  } cases[] = {{560, 96, true, true, true},    {563, 96, true, true, true},  {564, 96, true, true, false},
               {560, 96, false, true, false},  {560, 96, true, false, false}, {845, 144, true, true, true},
               {846, 144, true, true, false},  {563, 0, true, true, true}};
  for (const Case& c : cases)
    EXPECT_EQ(narrow_window_hides_strip(c.w, c.dpi, c.panel_open, c.strip_shown), c.hides) << c.w << " at " << c.dpi;
}

// The height is converted to 96 DPI, 54 is taken off and the rest is divided by the rows: 10, plus
// one for several monitors and one for a known customer window. So 666 / 10 gives 66, and 600 at
// 144 DPI counts as 400, where 346 / 12 gives 28. The result is in 96 DPI units.
TEST(SidePanelLayoutTest, StripRowsAreSignedAndNeverBelow20) {
  struct Case {
    std::int32_t h;
    std::uint32_t dpi;
    std::uint32_t monitors;
    bool customer;
    // Signed, because a height of 40 leaves 40 - 54 = -14, which must end at the minimum of 20.
    std::int32_t row;
  } cases[] = {
      {720, 96, 1, false, 66},   {720, 96, 2, false, 60}, {720, 96, 3, true, 55},
      {400, 96, 2, true, 28},    {600, 144, 2, true, 28}, {300, 96, 1, false, 24},
      {40, 96, 1, false, 20},    {10, 144, 1, false, 20},  // below the 54 px margin: not a wrapped number
      {40, 0, 1, false, 20},     {720, 0, 1, false, 66},   // a failed DPI reads as 96, no division by 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_row_height(c.h, c.dpi, c.monitors, c.customer), c.row) << c.h << " at " << c.dpi;
}

// Rows are normally 36 apart; here the computed row of 28 is smaller and takes over. 1010 is the
// fourth row, so its y is 3 * 28 + 7 = 91.
TEST(SidePanelLayoutTest, LowWindowsGetShorterButtons) {
  SidePanelInput in = open_window(1280, 400, 96);
  in.monitor_count = 2;
  in.customer_window_known = true;
  const SidePanelLayout l = side_panel_geometry(in);
  // 12 rows of 28: pitch 28, buttons 26 high; 1010 and 1029 take their rows.
  EXPECT_EQ(find_place(l, 1010), (ControlPlace{1010, true, 10, 3 * 28 + 7, 148, 26}));
  EXPECT_EQ(find_place(l, 1029), (ControlPlace{1029, true, 10, 10 * 28 + 7, 148, 26}));
  EXPECT_EQ(find_place(l, 106), (ControlPlace{106, true, 10, 11 * 28 + 7, 148, 26}));
  // The bottom button keeps its distance of 43 from the lower edge, 400 - 43 = 357, and shrinks
  // like the others.
  EXPECT_EQ(find_place(l, 1014), (ControlPlace{1014, true, 10, 357, 148, 26}));
  EXPECT_TRUE(l.compact);

  in.dpi = 144;
  in.client_height = 600;
  const SidePanelLayout at_144 = side_panel_geometry(in);
  EXPECT_EQ(find_place(at_144, 1010), (ControlPlace{1010, true, 15, 137, 222, 39}));  // R(91), R(26)
}

// The three buttons share the fourth row, 47 wide and 49 apart, and the rows after it move down by
// one: 1011 goes from 115 to 151.
TEST(SidePanelLayoutTest, ThreeMonitorsPutTheQuickButtonsInPlaceOfTheMonitorButton) {
  SidePanelInput in = open_window(1280, 720, 96);
  in.monitor_count = 3;
  const SidePanelLayout l = side_panel_geometry(in);
  EXPECT_FALSE(find_place(l, 1010)->visible);
  EXPECT_EQ(find_place(l, 1031), (ControlPlace{1031, true, 10, 115, 47, 32}));
  EXPECT_EQ(find_place(l, 1032), (ControlPlace{1032, true, 59, 115, 47, 32}));
  EXPECT_EQ(find_place(l, 1033), (ControlPlace{1033, true, 108, 115, 47, 32}));
  EXPECT_EQ(find_place(l, 1011), (ControlPlace{1011, true, 10, 151, 148, 32}));
  EXPECT_EQ(find_place(l, 1026), (ControlPlace{1026, true, 10, 187, 148, 32}));
  EXPECT_EQ(find_place(l, 106), (ControlPlace{106, true, 10, 367, 148, 32}));

  in.dpi = 144;
  in.client_width = 1920;
  in.client_height = 1080;
  const SidePanelLayout big = side_panel_geometry(in);
  // Step and width are scaled separately: 49 becomes 73.5 and then 74, 47 becomes 70.5 and then
  // 71.
  EXPECT_EQ(find_place(big, 1032), (ControlPlace{1032, true, 15 + 74, 173, 71, 48}));
  EXPECT_EQ(find_place(big, 1011), (ControlPlace{1011, true, 15, 173 + 54, 222, 48}));

  // Exactly three monitors bring the quick buttons. Two or four show the single monitor button,
  // and with none or one there is nothing to switch.
  for (std::uint32_t count : {0u, 1u, 2u, 4u}) {
    in.monitor_count = count;
    const SidePanelLayout other = side_panel_geometry(in);
    EXPECT_EQ(find_place(other, 1010)->visible, count > 1) << count;
    EXPECT_FALSE(find_place(other, 1031)->visible) << count;
  }
}

TEST(SidePanelLayoutTest, TabsShowOnlyTheirControls) {
  SidePanelInput in = open_window(1280, 720, 96);
  const std::vector<ControlPlace> chrome = {{1028, true, 924, 334, 24, 52},
                                            {1041, true, 964, 13, 256, 39},
                                            {276, true, 1230, 13, 34, 34}};
  // Adds what stays visible on all tabs to a tab's own controls. The strip's places are taken from
  // the layout itself, so these tests check the panel's places and not the strip's. The input is
  // captured by reference, so the tab set last applies.
  const auto with_chrome = [&](std::vector<ControlPlace> tab) {
    tab.insert(tab.end(), chrome.begin(), chrome.end());
    for (const ControlPlace& p : side_panel_geometry(in).strip)
      if (p.visible) tab.push_back(p);
    return tab;
  };
  // The text ends at 61 + 591 = 652, 16 px above the button, which in turn ends 16 px above the
  // window's lower edge.
  in.tab = PanelTab::diagnostics;
  SidePanelLayout l = side_panel_geometry(in);
  EXPECT_EQ(l.title, "연결 진단");
  EXPECT_EQ(l.focus_control, 193);
  expect_places(l, with_chrome({{193, true, 964, 61, 300, 591}, {194, true, 964, 668, 300, 36}}));

  // This tab puts the focus on 276, which is present on all tabs. The buttons form two columns of
  // 146 with a gap of 8, so the right one starts at 964 + 146 + 8 = 1118 and ends level with the
  // wide control above.
  in.tab = PanelTab::files;
  l = side_panel_geometry(in);
  EXPECT_EQ(l.title, "파일 전송");
  EXPECT_EQ(l.focus_control, 276);
  expect_places(l, with_chrome({{138, true, 964, 61, 300, 116},
                                {139, true, 964, 188, 146, 36},
                                {203, true, 1118, 188, 146, 36},
                                {140, true, 964, 234, 146, 36},
                                {141, true, 1118, 234, 146, 36},
                                {204, true, 964, 280, 146, 36},
                                {269, true, 1118, 280, 146, 36}}));

  // Compact (below 440 px): the notes lose the previous-session text, the files tab shrinks.
  in.client_height = 430;
  in.tab = PanelTab::notes;
  l = side_panel_geometry(in);
  EXPECT_FALSE(find_place(l, 1043)->visible);
  // The notes move up into the freed space, from y 198 to 112.
  EXPECT_EQ(find_place(l, 275), (ControlPlace{275, true, 964, 112, 300, 264}));
  in.tab = PanelTab::files;
  l = side_panel_geometry(in);
  EXPECT_EQ(find_place(l, 138), (ControlPlace{138, true, 964, 61, 300, 54}));
  EXPECT_EQ(find_place(l, 269), (ControlPlace{269, true, 1118, 212, 146, 36}));
}

// With both bars closed the handles move to the window's edges, 0 and 1280 - 24 = 1256, so the
// bars can be opened again, and their arrows turn round.
TEST(SidePanelLayoutTest, ClosedPanelKeepsOnlyItsHandle) {
  SidePanelInput in = open_window(1280, 720, 96);
  in.panel_value = 0.0f;
  in.panel_open = false;
  in.strip_value = 0.0f;
  in.strip_shown = false;
  const SidePanelLayout l = side_panel_geometry(in);
  EXPECT_EQ(l.panel_width, 0);
  EXPECT_EQ(l.right_reserve, 0);
  EXPECT_EQ(l.panel_handle_text, "‹");
  EXPECT_EQ(l.strip_handle_text, "›");
  expect_places(l, {{1028, true, 1256, 334, 24, 52}, {1015, true, 0, 334, 24, 52}});

  // Half-way through a slide the widths and the buttons' x follow the animation's value.
  in.panel_value = 0.5f;
  in.strip_value = 0.5f;
  const SidePanelLayout half = side_panel_geometry(in);
  EXPECT_EQ(half.panel_width, 166);
  EXPECT_EQ(half.strip_width, 84);
  // The button keeps its distance from the strip's right edge, so it slides in from outside the
  // window, here at -74.
  EXPECT_EQ(find_place(half, 1012)->x, 84 + 10 - 168);
  // Panel content hangs on the panel's moving left edge and is not squeezed to the current width.
  EXPECT_EQ(find_place(half, 1041)->x, 1280 - 166 + 16);
}

// The value follows 1 - (1 - t)^3 of the way to the target: half of 190 ms gives 1 - 0.125 =
// 0.875. Past the end it stays at the target.
TEST(SidePanelLayoutTest, SlidesEaseOutOver190MsAndReverseWithoutAJump) {
  const Instant t0 = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  SlideAnimation slide;
  slide.start = t0;
  // A fresh slide heads for hidden and starts at 0, so time passing alone does not move it.
  EXPECT_EQ(slide_value(slide, t0 + milliseconds(500)), 0.0f);
  retarget_slide(slide, true, t0);
  struct Case {
    int ms;
    float value;
  } cases[] = {{0, 0.0f}, {95, 0.875f}, {190, 1.0f}, {400, 1.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(slide_value(slide, t0 + milliseconds(c.ms)), c.value) << c.ms;

  const Instant mid = t0 + milliseconds(95);
  // The reversal takes the current value as its new start and runs a full 190 ms again. Half-way
  // back, 0.125 of the 0.875 is left, about 0.109.
  ease_out_step(slide, mid);  // heading for shown: reversed from where it is
  EXPECT_FALSE(slide.target);
  EXPECT_FLOAT_EQ(slide_value(slide, mid), 0.875f);
  EXPECT_FLOAT_EQ(slide_value(slide, mid + milliseconds(95)), 0.875f * 0.125f);
  EXPECT_FLOAT_EQ(slide_value(slide, mid + milliseconds(190)), 0.0f);

  // A repeated call must not restart the slide; a new start time would stretch the movement and
  // make it stutter.
  const SlideAnimation before = slide;
  ease_out_step(slide, mid + milliseconds(50));  // already heading for hidden: untouched
  EXPECT_EQ(slide.start, before.start);
  EXPECT_EQ(slide.start_value, before.start_value);
}

}  // namespace
}  // namespace qb::viewer
