/*
 * Checks the arithmetic that places the remote picture in the viewer window and turns a client
 * point back into a position on the remote screen. A PictureView holds the client size, the strip
 * and panel widths, the frame size, the zoom and the pan; picture_placement derives the shown
 * rectangle from it, and map_to_remote expresses a point as a fraction of that rectangle. The
 * widths come from the side panel layout, so one test runs both together. Expected values are
 * whole pixels worked out by hand, because truncation and rounding differ between the steps. The
 * remaining tests cover zoom commands, the relay badge, monitor names and the repeated window
 * request.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "viewer/dpi_scale.h"
#include "viewer/presentation_geometry.h"
#include "viewer/side_panel_layout.h"

namespace qb::viewer {
namespace {

using screen::Monitor;
using Point = std::optional<std::pair<double, double>>;

// A length becomes length * dpi / 96 with halves rounded up: 10 at 120 DPI is 12.5 and gives 13, 7
// at 144 is 10.5 and gives 11. Rounding to even would give 12 and 10.
TEST(PresentationGeometryTest, LengthsScaleWithTheDpiAndAFailedDpiCountsAs96) {
  struct Case {
    std::int32_t length;
    std::uint32_t dpi;
    std::int32_t scaled;
  } cases[] = {{332, 96, 332}, {332, 144, 498}, {168, 144, 252}, {1, 144, 2}, {10, 120, 13},
               {7, 144, 11},   {332, 0, 332},   {43, 0, 43}};
  for (const Case& c : cases) EXPECT_EQ(scale_length(c.length, c.dpi), c.scaled) << c.length << " at " << c.dpi;
  EXPECT_EQ(minimum_window_size(96), (WindowSize{404, 400}));
  EXPECT_EQ(minimum_window_size(144), (WindowSize{606, 600}));
  EXPECT_EQ(minimum_window_size(0), (WindowSize{404, 400}));
}

// With zoom 0 the picture fits the area and keeps its shape, the derived side being truncated:
// 1000 * 1080 / 1920 = 562.5 gives 562. Another zoom is a percentage of the frame size and ignores
// the area.
TEST(PresentationGeometryTest, DisplayedSizeAndOffsets) {
  struct Case {
    std::uint32_t fw, fh, vw, vh;
    std::int32_t zoom;
    PictureSize size;
  } cases[] = {
      {1920, 1080, 1000, 600, 0, {1000, 562}},   // wider than the area: full width
      {1080, 1920, 1000, 600, 0, {337, 600}},    // portrait: full height
      {1920, 1080, 1000, 600, 200, {3840, 2160}},
      {1920, 1080, 1000, 600, 125, {2400, 1350}},
      {333, 333, 1000, 600, 150, {499, 499}},    // truncated
      {640, 360, 1280, 720, 0, {1280, 720}},     // same shape: scaled up to fill
  };
  for (const Case& c : cases)
    EXPECT_EQ(displayed_size(c.fw, c.fh, c.vw, c.vh, c.zoom), c.size) << c.fw << "x" << c.fh << " at " << c.zoom;

  // The offset is half the slack, area minus displayed, plus the pan, held between the slack and 0
  // when the picture is larger than the area. For 1000 and 3840 the slack is -2840, the centre
  // -1420, and a pan of 5000 stops at 0. Adding the lowest 32-bit pan to -1420 would overflow
  // without saturation.
  struct Offset {
    std::int32_t area, displayed, pan, offset;
  } offsets[] = {
      {600, 562, 0, 19},        {600, 563, 500, 18},  // fitting pictures are centred, pan ignored
      {1000, 3840, 0, -1420},   {600, 2160, 0, -780},
      {1000, 3840, 5000, 0},    {1000, 3840, -5000, -2840},  // panning stops at the edges
      {1000, 1001, 0, 0},       {1000, 1003, 0, -1},         // slack -3: centred at -1, toward zero
      {1000, 3840, std::numeric_limits<std::int32_t>::max(), 0},
      {1000, 3840, std::numeric_limits<std::int32_t>::min(), -2840},  // the sum saturates
  };
  for (const Offset& o : offsets)
    EXPECT_EQ(picture_offset(o.area, o.displayed, o.pan), o.offset) << o.area << " " << o.displayed << " " << o.pan;
}

// A window with a 168 px strip and no panel whose picture area is 1000 x 600.
PictureView full_hd_in_1000x600() {
  // The fields not set here keep their defaults, which the tests rely on: chrome present, fitted
  // zoom, no pan, no panel and no reserve.
  PictureView view;
  view.client_width = 1168;
  view.client_height = 600;
  view.strip_width = 168;
  view.frame_width = 1920;
  view.frame_height = 1080;
  view.picture_present = true;
  return view;
}

// The horizontal offset is relative to the picture area, so the strip's 168 is added to it; the
// vertical one needs no addition. Pans far past the edge put the left edge at 168 and the bottom
// edge at 600.
TEST(PresentationGeometryTest, PictureIsPlacedInTheAreaBetweenStripAndReserve) {
  PictureView view = full_hd_in_1000x600();
  EXPECT_EQ(picture_placement(view), (ClientRect{168, 19, 1000, 562}));
  view.zoom_percent = 200;
  EXPECT_EQ(picture_placement(view), (ClientRect{168 - 1420, -780, 3840, 2160}));
  view.pan_x = 100000;
  view.pan_y = -100000;
  EXPECT_EQ(picture_placement(view), (ClientRect{168, 600 - 2160, 3840, 2160}));

  // Each entry spoils one condition of a view that otherwise has a placement. A reserve of 1000
  // leaves 1168 - 168 - 1000 = 0 pixels of width.
  struct Case {
    const char* what;
    PictureView view;
  } nothing[] = {
      {"no picture", [] { auto v = full_hd_in_1000x600(); v.picture_present = false; return v; }()},
      {"empty picture", [] { auto v = full_hd_in_1000x600(); v.frame_height = 0; return v; }()},
      {"no area", [] { auto v = full_hd_in_1000x600(); v.right_reserve = 1000; return v; }()},
      {"no height", [] { auto v = full_hd_in_1000x600(); v.client_height = 0; return v; }()},
  };
  for (const Case& c : nothing) EXPECT_EQ(picture_placement(c.view), std::nullopt) << c.what;
}

// Fractions are taken over size minus one, so that the last pixel maps to exactly 1.0: column 999
// of a 1000 px picture is 999 / 999, row 561 of 562 is 561 / 561. Points on the bars, the strip or
// the panel give no position.
TEST(PresentationGeometryTest, MapToRemoteInAWindowWithChrome) {
  const PictureView fitted = full_hd_in_1000x600();
  PictureView zoomed = fitted;
  zoomed.zoom_percent = 200;
  PictureView panning = fitted;
  panning.panning = true;
  // 800 px wide at 96 DPI with the panel open: no reserve, the panel covers the picture's right.
  PictureView covered = fitted;
  // The panel starts at 800 - 332 = 468, so x 467 is the last column that still reaches the
  // picture.
  covered.client_width = 800;
  covered.panel_width = 332;
  struct Case {
    const char* what;
    // Holds a reference, so the views above must outlive the table.
    const PictureView& view;
    float x, y;
    Point point;
  } cases[] = {
      {"top left of the picture", fitted, 168, 19, std::pair{0.0, 0.0}},
      {"right end of the first row", fitted, 168 + 999, 19, std::pair{1.0, 0.0}},
      {"bottom right", fitted, 1167, 580, std::pair{1.0, 1.0}},
      {"centre", fitted, 168 + 499.5f, 19 + 280.5f, std::pair{0.5, 0.5}},
      {"black bar above", fitted, 500, 18, std::nullopt},
      {"black bar below", fitted, 500, 581, std::nullopt},
      {"on the strip", fitted, 167, 300, std::nullopt},
      {"right of the client", fitted, 1168, 300, std::nullopt},
      {"above the client", fitted, 500, -1, std::nullopt},
      {"while panning", panning, 500, 300, std::nullopt},
      {"zoomed, top left of the area", zoomed, 168, 0, std::pair{1420.0 / 3839, 780.0 / 2159}},
      {"under the panel", covered, 468, 300, std::nullopt},
      {"left of the panel", covered, 467, 300, std::pair{299.0 / 631, (300.0 - 122) / 354}},
  };
  for (const Case& c : cases) {
    const Point got = map_to_remote(c.view, c.x, c.y);
    // Stops the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.point.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(got->first, c.point->first) << c.what;
      EXPECT_DOUBLE_EQ(got->second, c.point->second) << c.what;
    }
  }
  // The covered window: the area is 632 x 600 and the picture 632 x 355 at y 122.
  EXPECT_EQ(picture_placement(covered), (ClientRect{168, 122, 632, 355}));
}

// Feeds the widths computed by side_panel_geometry into the picture code, so a change in one that
// the other does not follow shows up here. At 1280 the height is 780 * 1080 / 1920 = 438.75, cut
// to 438, and the top is (720 - 438) / 2 = 141.
TEST(PresentationGeometryTest, TheLayoutsWidthsPlaceAndMapThePictureAt96And144Dpi) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t dpi;
    ClientRect picture;
  } cases[] = {
      {1280, 720, 96, {168, 141, 780, 438}},    // strip 168, panel 332: area 780 x 720
      {1920, 1080, 144, {252, 211, 1170, 658}},  // strip 252, panel 498: area 1170 x 1080
      {900, 720, 96, {168, 154, 732, 411}},     // no reserve: the panel covers the right part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " at " << c.dpi);
    SidePanelInput in;
    in.client_width = c.w;
    in.client_height = c.h;
    in.dpi = c.dpi;
    // A value of 1 is a finished slide, so strip and panel have their full widths.
    in.strip_value = in.panel_value = 1.0f;
    in.strip_shown = in.panel_open = true;
    const SidePanelLayout layout = side_panel_geometry(in);
    PictureView view;
    view.client_width = c.w;
    view.client_height = c.h;
    view.strip_width = layout.strip_width;
    view.right_reserve = layout.right_reserve;
    view.panel_width = layout.panel_width;
    view.frame_width = 1920;
    view.frame_height = 1080;
    view.picture_present = true;
    // The points below are taken from the expected rectangle and mean nothing if the placement
    // differs.
    ASSERT_EQ(picture_placement(view), c.picture);
    const ClientRect& p = c.picture;
    EXPECT_EQ(map_to_remote(view, p.x, p.y), (Point{std::pair{0.0, 0.0}}));
    EXPECT_EQ(map_to_remote(view, p.x - 1, p.y), std::nullopt);  // on the strip
    EXPECT_EQ(map_to_remote(view, p.x, p.y - 1), std::nullopt);  // the bar above
    const float panel_edge = static_cast<float>(c.w - layout.panel_width);
    // With a reserve the picture ends exactly where the panel begins: 168 + 780 = 948 = 1280 -
    // 332. At 900 it ends at 900 while the panel begins at 568, so its last pixel is covered.
    const bool covered = p.x + p.width > panel_edge;
    EXPECT_EQ(map_to_remote(view, p.x + p.width - 1, p.y + p.height - 1).has_value(), !covered);
    // No position in either layout: the column is past the picture when there is a reserve, and
    // under the panel when there is none.
    EXPECT_EQ(map_to_remote(view, panel_edge, p.y + 1), std::nullopt);
    if (covered) EXPECT_TRUE(map_to_remote(view, panel_edge - 1, p.y + 1).has_value());
  }
}

// The whole client area serves as picture area. A 320 x 180 frame fills 960 x 540 exactly, so both
// corners of the window map to the ends of the range.
TEST(PresentationGeometryTest, MapToRemoteInTheConsoleWindowFitsTheWholeWindow) {
  PictureView view;
  view.with_chrome = false;
  view.client_width = 960;
  view.client_height = 540;
  view.frame_width = 320;
  view.frame_height = 180;
  // Without chrome the strip, panel, zoom and pan numbers play no part.
  view.strip_width = 500;
  view.zoom_percent = 200;
  view.pan_x = 90;
  EXPECT_EQ(map_to_remote(view, 0, 0), (Point{std::pair{0.0, 0.0}}));
  EXPECT_EQ(map_to_remote(view, 959, 539), (Point{std::pair{1.0, 1.0}}));
  EXPECT_EQ(map_to_remote(view, 960, 0), std::nullopt);

  // A portrait frame leaves bars at the sides: 180 * 540 / 320 = 303.75 is cut to 303, and (960 -
  // 303) / 2 = 328. Column 328 + 302 is the last one shown.
  view.frame_width = 180;
  view.frame_height = 320;  // 303 x 540, centred at x 328
  EXPECT_EQ(map_to_remote(view, 327, 100), std::nullopt);
  EXPECT_EQ(map_to_remote(view, 328, 0), (Point{std::pair{0.0, 0.0}}));
  EXPECT_EQ(map_to_remote(view, 328 + 302, 539), (Point{std::pair{1.0, 1.0}}));

  // An empty frame has no shape to fit and gives no position.
  view.frame_width = 0;
  EXPECT_EQ(map_to_remote(view, 100, 100), std::nullopt);
  view.frame_width = 4000;
  view.frame_height = 1;  // a one-pixel-high displayed picture cannot be mapped
  EXPECT_EQ(map_to_remote(view, 100, 270), std::nullopt);
}

// The result is the new pan to store, not an offset on screen. At 200 % the pan can reach 1420
// each way horizontally, half of 3840 - 1000.
TEST(PresentationGeometryTest, DragPansFromWhereThePictureIsShown) {
  PictureView view = full_hd_in_1000x600();
  view.zoom_percent = 200;
  EXPECT_EQ(pan_after_drag(view, 30, -40), (std::pair{30, -40}));
  // Stored far past the edge: the drag starts from the clamped position, so moving back shows at once.
  view.pan_x = 90000;
  EXPECT_EQ(pan_after_drag(view, -10, 0), (std::pair{1420 - 10, 0}));
  // Storing the result of that drag moves the picture 10 px off its left stop: 168 - 1420 + 1410 =
  // 158.
  view.pan_x = 1410;
  EXPECT_EQ(picture_placement(view)->x, 168 - 10);
}

// Command 1020 stands for fitting, with percent 0, and has a text of its own instead of "0%".
TEST(PresentationGeometryTest, ZoomCommandsAndTheButtonText) {
  struct Case {
    std::uint16_t command;
    std::int32_t percent;
    std::string text;
  } cases[] = {{1020, 0, "창에 맞추기  ▾"}, {1021, 100, "100%  ▾"}, {1022, 125, "125%  ▾"},
               {1023, 150, "150%  ▾"},      {1024, 200, "200%  ▾"}};
  for (const Case& c : cases) {
    const auto entry = zoom_entry(c.command);
    ASSERT_TRUE(entry) << c.command;
    EXPECT_EQ(entry->percent, c.percent);
    EXPECT_EQ(zoom_button_text(*entry), c.text);
  }
  // 1019 and 1025 lie just outside the range. 1016 and 1025 are also strip buttons in the side
  // panel layout, so they must not be taken for zoom choices.
  for (std::uint16_t other : {1019, 1025, 0, 1016}) EXPECT_EQ(zoom_entry(other), std::nullopt) << other;
}

// The badge keeps 10 px from the right edge, or from the panel when one is open: 1280 - 10 - 64 =
// 1206, less 332 gives 874.
TEST(PresentationGeometryTest, RelayBadgeAndItsNeighbourhood) {
  EXPECT_EQ(relay_badge_rect(1280, 0, 96), (ClientRect{1206, 10, 64, 22}));
  EXPECT_EQ(relay_badge_rect(1280, 332, 96), (ClientRect{874, 10, 64, 22}));
  EXPECT_EQ(relay_badge_rect(1920, 0, 144), (ClientRect{1809, 15, 96, 34}));
  const ClientRect badge = relay_badge_rect(1280, 0, 96);
  // The neighbourhood reaches 10 px beyond the badge, limits included: 1206 - 10 = 1196 and 10 +
  // 22 + 10 = 42. At 144 DPI the margin is 15.
  EXPECT_TRUE(near_relay_badge(badge, 1196, 42, 96));
  EXPECT_FALSE(near_relay_badge(badge, 1195, 42, 96));
  EXPECT_FALSE(near_relay_badge(badge, 1196, 43, 96));
  const ClientRect big = relay_badge_rect(1920, 0, 144);
  EXPECT_TRUE(near_relay_badge(big, 1809 - 15, 49 + 15, 144));
  EXPECT_FALSE(near_relay_badge(big, 1809 - 15, 49 + 16, 144));
  EXPECT_FALSE(near_relay_badge(big, 1809 - 16, 48, 144));
}

// The prefix "DISPLAY" is dropped and the rest shown as the number, even when nothing remains.
// "CONSOLE-" gives a fixed name without the primary mark; "CONSOLE" without the hyphen is treated
// like an unknown id and shown whole.
TEST(PresentationGeometryTest, MonitorLabels) {
  struct Case {
    Monitor monitor;
    std::string label;
  } cases[] = {
      {{"DISPLAY1", 2560, 1440, 0, 0, true}, "모니터 1 (주 모니터) · 2560×1440"},
      {{"DISPLAY2", 1920, 1080, 0, 0, false}, "모니터 2 · 1920×1080"},
      {{"CONSOLE-3", 1920, 1080, 0, 0, true}, "Windows 화면 · 1920×1080"},
      {{"MIRROR7", 800, 600, 0, 0, false}, "모니터 MIRROR7 · 800×600"},
      {{"DISPLAY", 640, 480, 0, 0, false}, "모니터  · 640×480"},
      {{"CONSOLE", 640, 480, 0, 0, false}, "모니터 CONSOLE · 640×480"},
  };
  for (const Case& c : cases) EXPECT_EQ(monitor_label(c.monitor), c.label) << c.monitor.id;
}

// Starting at the cursor, entries with the given id are counted until a different one turns up,
// and the cursor ends just past that one. From 0 with "A" two are skipped, "B" is found at index 2
// and the cursor becomes 3. At the end of the list nothing is found and the cursor stays at 4.
TEST(PresentationGeometryTest, FindRunEndSkipsTheSelectedMonitor) {
  const std::vector<Monitor> list{{"A", 1, 1}, {"A", 1, 1}, {"B", 1, 1}, {"A", 1, 1}};
  struct Case {
    std::size_t start;
    std::string id;
    RunEnd run;
    std::size_t cursor;
  } cases[] = {{0, "A", {true, 2}, 3}, {0, "B", {true, 0}, 1}, {3, "A", {false, 1}, 4},
               {4, "A", {false, 0}, 4}, {2, "B", {true, 1}, 4}};
  for (const Case& c : cases) {
    std::size_t cursor = c.start;
    EXPECT_EQ(find_run_end(list, cursor, c.id), c.run) << c.start << " " << c.id;
    EXPECT_EQ(cursor, c.cursor);
  }
}

// The time is passed in, so nothing waits. The count handed over is the attempts left before this
// one: 3 is stored as 2.
TEST(PresentationGeometryTest, CustomerWindowRequestRepeatsAfter550Ms) {
  const Instant now = std::chrono::steady_clock::now();
  EXPECT_EQ(viewer_deadline(7, true, now, 3), (WindowRequest{now + std::chrono::milliseconds(550), 7, true, 2}));
  EXPECT_EQ(viewer_deadline(7, false, now, 2).attempts, 1u);
}

}  // namespace
}  // namespace qb::viewer
