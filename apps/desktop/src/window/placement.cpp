/*
 * Works out a control's pixel rectangle and font from its table entry. Changes that depend on the
 * page come first, in 96-DPI units, then the sidebar offset, then the scaling. Nothing is
 * remembered, so callers ask again when the state changes.
 */
#include "window/placement.h"

#include "base/dpi_scale.h"

namespace qb::window {
namespace {

struct CardPlace {
  std::uint32_t id;
  Rect rect;
  FontKind font;
};

// The single-request card takes the middle of page 1 for the one question it asks.
constexpr CardPlace kRequestCard[] = {
    {134, {52, 174, 650, 40}, FontKind::title}, {135, {52, 115, 650, 47}, FontKind::bold},
    {136, {52, 323, 212, 44}, FontKind::bold},  {137, {278, 323, 142, 44}, FontKind::normal},
    {258, {52, 228, 645, 75}, FontKind::normal},
};

}  // namespace

Placement place_control(const ControlSpec& spec, std::uint32_t dpi, const PlacementState& state) {
  Rect r = spec.rect;
  FontKind font = spec.font;
  if (spec.id == 103 && (state.page == kOperatorHome || state.page == kAddressBook) && state.last_target) r.w = 376;
  if (spec.id == 121 && state.page == kSessionPage) r.y = 360;
  if (state.page == kSessionPage && state.single_request) {
    for (const CardPlace& place : kRequestCard) {
      if (place.id == spec.id) r = place.rect, font = place.font;
    }
  }
  // Rectangles outside the sidebar, the request card's included, count from the sidebar's right
  // edge.
  if (!is_sidebar_control(spec.id)) r.x += kSidebarWidth;
  return {{scale_length(r.x, dpi), scale_length(r.y, dpi), scale_length(r.w, dpi), scale_length(r.h, dpi)}, font};
}

std::int32_t history_column_width(int column, std::uint32_t dpi) {
  // column must be 0 to 3, the range relayout_for_dpi walks.
  constexpr std::int32_t kWidths[] = {157, 163, 130, 180};
  return scale_length(kWidths[column], dpi);
}

}  // namespace qb::window
