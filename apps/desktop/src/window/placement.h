// Where a control of the table goes at a DPI, and with which font.
#pragma once

#include <cstdint>

#include "window/page_table.h"

namespace qb::window {

// What moves controls away from their table rectangle.
struct PlacementState {
  std::uint8_t page = 0;
  bool last_target = false;     // 273 beside a narrowed status line on pages 2 and 3
  bool single_request = false;  // page 1 shows the request card
};

struct Placement {
  Rect rect;  // in the window's pixels, relative to its client area
  FontKind font;
  bool operator==(const Placement&) const = default;
};

// The place of `spec` at `dpi` (0 counts as 96).
Placement place_control(const ControlSpec& spec, std::uint32_t dpi, const PlacementState& state);

// The four history columns' widths at `dpi`.
std::int32_t history_column_width(int column, std::uint32_t dpi);

}  // namespace qb::window
