/*
 * Places the ring's square and hole around a spot, and decides at each tick whether a shown ring
 * goes; neither function keeps state.
 */
#include "ui/pointer_ring.h"

namespace qb::ui {

PointerRingGeometry pointer_ring_geometry(std::int32_t x, std::int32_t y, std::uint32_t dpi) {
  // 48 is half the divisor, so the radius rounds to nearest: 21 at 96 DPI, 26 at 120 DPI.
  const auto r = static_cast<std::int32_t>((21 * static_cast<std::int64_t>(dpi) + 48) / 96);
  PointerRingGeometry g;
  g.left = x - r;
  g.top = y - r;
  g.side = 2 * r;
  g.inner_left = kPointerRingWidth;
  g.inner_top = kPointerRingWidth;
  g.inner_right = 2 * r - kPointerRingWidth;
  g.inner_bottom = 2 * r - kPointerRingWidth;
  return g;
}

bool pointer_ring_expired(std::chrono::steady_clock::duration age, bool paused, bool session) {
  return std::chrono::duration_cast<std::chrono::seconds>(age).count() > 1 || paused || !session;
}

}  // namespace qb::ui
