/*
 * Turns a client size, a DPI and two animation values into a rectangle for each strip and panel
 * control. side_panel_geometry starts with every control hidden, works out the widths and the
 * compact flag, and then runs a strip pass and a panel pass that read those results from the same
 * output object. A control that neither pass places stays hidden. The slides are separate state:
 * the caller samples them with slide_value and passes the numbers in.
 */
#include "viewer/side_panel_layout.h"

#include <algorithm>
#include <cmath>

#include "viewer/dpi_scale.h"

namespace qb::viewer {

float slide_value(const SlideAnimation& slide, Instant now) {
  // Halfway through a slide from 0 to shown, at 95 ms, rest is 0.5 and the value is 1 - 0.125 =
  // 0.875. The clamp holds the start value before the start and the target after the end.
  const double elapsed = std::chrono::duration<double>(now - slide.start).count();
  const double progress = std::clamp(elapsed / std::chrono::duration<double>(kSlideDuration).count(), 0.0, 1.0);
  const double rest = 1.0 - progress;
  const double target = slide.target ? 1.0 : 0.0;
  return static_cast<float>(target + (slide.start_value - target) * rest * rest * rest);
}

void retarget_slide(SlideAnimation& slide, bool target, Instant now) {
  // Must run first, because slide_value still needs the old start and target.
  slide.start_value = slide_value(slide, now);
  slide.start = now;
  slide.target = target;
}

void ease_out_step(SlideAnimation& slide, Instant now) {
  // Without this test, repeated calls would restart the clock of a slide that is already hiding.
  if (slide.target) retarget_slide(slide, false, now);
}

bool narrow_window_hides_strip(std::int32_t client_width, std::uint32_t dpi, bool panel_open, bool strip_shown) {
  return client_width < scale_length(564, dpi) && panel_open && strip_shown;
}

std::int32_t strip_row_height(std::int32_t client_height, std::uint32_t dpi, std::uint32_t monitor_count,
                              bool customer_window_known) {
  const std::int32_t rows = 10 + (monitor_count > 1 ? 1 : 0) + (customer_window_known ? 1 : 0);
  // Pixels are converted to 96 DPI units before sharing: 600 px at 144 DPI is 400, and (400 - 54)
  // / 10 gives rows of 34.
  return std::max((client_height * 96 / effective_dpi(dpi) - 54) / rows, 20);
}

namespace {

constexpr std::string_view tab_name(PanelTab tab) {
  switch (tab) {
    case PanelTab::files: return "파일 전송";
    case PanelTab::diagnostics: return "연결 진단";
    // Notes leaves the switch for the final return, so a value outside the enum also reads as
    // notes.
    case PanelTab::notes: break;
  }
  return "상담 메모";
}

constexpr std::uint16_t tab_focus(PanelTab tab) {
  switch (tab) {
    case PanelTab::files: return 276;
    case PanelTab::diagnostics: return 193;
    case PanelTab::notes: break;
  }
  return 275;
}

template <std::size_t N>
ControlPlace& place_of(std::array<ControlPlace, N>& places, std::uint16_t id) {
  // The id must be in the array, because the search result is dereferenced without comparing it to
  // the end.
  return *std::find_if(places.begin(), places.end(), [id](const ControlPlace& p) { return p.id == id; });
}

template <std::size_t N>
std::array<ControlPlace, N> hidden_places(const std::array<std::uint16_t, N>& ids) {
  std::array<ControlPlace, N> places{};
  for (std::size_t i = 0; i < N; ++i) places[i].id = ids[i];
  return places;
}

void lay_out_strip(const SidePanelInput& in, SidePanelLayout& out) {
  const auto R = [&](std::int32_t length) { return scale_length(length, in.dpi); };
  const std::int32_t W = in.client_width, H = in.client_height, s = out.strip_width;
  const std::int32_t q = strip_row_height(H, in.dpi, in.monitor_count, in.customer_window_known);
  // Row pitch stops growing at 36. A q of 30 gives buttons 28 high with a gap of 2, while 36 or
  // more gives 32 with a gap of 4.
  const std::int32_t m = std::min(q, 36);
  const std::int32_t h = q < 34 ? R(q - 2) : R(32);
  // Buttons keep their width and slide in from the left: x is 10 when the strip is fully open at
  // 168, and -74 at half that width (96 DPI).
  const std::int32_t x = s + R(10) - R(168);
  const bool three = in.monitor_count == 3;
  const auto show = [&](std::uint16_t id, std::int32_t bx, std::int32_t by, std::int32_t bw, std::int32_t bh) {
    place_of(out.strip, id) = {id, true, bx, by, bw, bh};
  };
  if (s > 0) {
    std::int32_t k = 0;
    // Ten of these rows are unconditional. The skips and the three-monitor case below must agree
    // with the row count in strip_row_height, or the pitch no longer fits the rows placed.
    for (std::uint16_t id : {1012, 1013, 1004, 1010, 1011, 1026, 1016, 1025, 1008, 1027, 1029, 106}) {
      if (id == 1010 && !(in.monitor_count > 1 && !three)) continue;
      if (id == 1029 && !in.customer_window_known) continue;
      // Exactly three monitors get direct buttons 1031 to 1033 side by side in place of 1010, and
      // 1011 moves to the next row, hence two rows are used.
      if (id == 1011 && three) {
        const std::int32_t row = R(k * m + 7);
        for (std::int32_t i = 0; i < 3; ++i)
          show(static_cast<std::uint16_t>(1031 + i), x + i * R(49), row, R(49) - R(2), h);
        show(1011, x, row + R(m), R(148), h);
        k += 2;
        continue;
      }
      show(id, x, R(k * m + 7), R(148), h);
      ++k;
    }
    show(1014, x, H - R(43), R(148), h);
  }
  // The handle sits at the strip's current edge and stays visible at width 0, so a closed strip
  // can be opened again. It goes only under the size limits that also force the strip width to 0.
  if (W >= R(310) && H >= R(314)) show(1015, s, (H - R(52)) / 2, R(24), R(52));
  out.strip_handle_text = in.strip_shown ? "‹" : "›";
}

void lay_out_panel(const SidePanelInput& in, SidePanelLayout& out) {
  const auto R = [&](std::int32_t length) { return scale_length(length, in.dpi); };
  const std::int32_t W = in.client_width, H = in.client_height, p = out.panel_width;
  const auto show = [&](std::uint16_t id, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    // Low windows can make a computed height negative: notes at 150 px and 96 DPI gives 150 - 54 -
    // 112 = -16, which becomes 1.
    place_of(out.panel, id) = {id, true, x, y, std::max(w, 1), std::max(h, 1)};
  };
  // Placed before the early return so that the handle remains when the panel is closed.
  place_of(out.panel, 1028) = {1028, true, W - p - R(24), (H - R(52)) / 2, R(24), R(52)};
  out.panel_handle_text = in.panel_open ? "›" : "‹";
  out.title = tab_name(in.tab);
  out.focus_control = tab_focus(in.tab);
  if (p == 0) return;
  // The position follows the current width but the control width follows the full one, so controls
  // slide with the panel without being resized.
  const std::int32_t x0 = W - p + R(16);
  const std::int32_t w0 = out.full_panel_width - R(32);
  const bool compact = out.compact;
  show(1041, x0, R(13), w0 - R(44), R(39));
  show(276, x0 + w0 - R(34), R(13), R(34), R(34));
  switch (in.tab) {
    case PanelTab::notes: {
      show(1042, x0, R(61), w0, R(45));
      if (!compact) show(1043, x0, R(115), w0, R(76));
      const std::int32_t top = compact ? R(112) : R(198);
      // Takes the height left between top and the bottom button: 600 px at 96 DPI gives 600 - 54 -
      // 198 = 348.
      show(275, x0, top, w0, H - R(54) - top);
      show(103, x0, H - R(40), w0, R(35));
      break;
    }
    case PanelTab::diagnostics:
      show(193, x0, R(61), w0, H - R(68) - R(61));
      show(194, x0, H - R(52), w0, R(36));
      break;
    case PanelTab::files: {
      show(138, x0, R(61), w0, compact ? R(54) : R(116));
      // With a full panel of 332 at 96 DPI, w0 is 300, each column is 146 and the second starts
      // 154 after the first.
      const std::int32_t column = (w0 - R(8)) / 2;
      const std::int32_t top = compact ? R(120) : R(188);
      const std::uint16_t rows[3][2] = {{139, 203}, {140, 141}, {204, 269}};
      for (std::int32_t i = 0; i < 3; ++i) {
        show(rows[i][0], x0, top + i * R(46), column, R(36));
        show(rows[i][1], x0 + R(8) + column, top + i * R(46), column, R(36));
      }
      break;
    }
  }
}

}  // namespace

SidePanelLayout side_panel_geometry(const SidePanelInput& in) {
  const auto R = [&](std::int32_t length) { return scale_length(length, in.dpi); };
  const std::int32_t W = in.client_width, H = in.client_height;
  SidePanelLayout out;
  out.strip = hidden_places(kToolStripControls);
  out.panel = hidden_places(kSidePanelControls);
  // The inner max keeps the upper bound at least 1, as std::clamp needs. At 96 DPI a 300 px window
  // gives 228, and 404 px or more gives 332.
  out.full_panel_width = std::clamp(W - R(72), 1, std::max(R(332), 1));
  const auto slid = [](float value, std::int32_t full) {
    return std::max(static_cast<std::int32_t>(std::lround(value * static_cast<float>(full))), 0);
  };
  out.panel_width = slid(in.panel_value, out.full_panel_width);
  out.strip_width = (W < R(310) || H < R(314)) ? 0 : slid(in.strip_value, R(168));
  out.right_reserve = W < R(920) ? 0 : out.panel_width;
  out.compact = H < R(440);
  // Both passes read the widths and the compact flag, so those must be set before this point.
  lay_out_strip(in, out);
  lay_out_panel(in, out);
  return out;
}

// A hidden control is still found, with visible false; only an unknown id gives none.
std::optional<ControlPlace> find_place(const SidePanelLayout& layout, std::uint16_t id) {
  for (const ControlPlace& place : layout.strip)
    if (place.id == id) return place;
  for (const ControlPlace& place : layout.panel)
    if (place.id == id) return place;
  return std::nullopt;
}

}  // namespace qb::viewer
