// The pointer ring: the small ring that shows the customer where the operator points, drawn around
// the pointed spot for about two seconds. Its geometry and life, for every DPI.
#pragma once

#include <chrono>
#include <cstdint>

namespace qb::ui {

// The ring window's class.
inline constexpr wchar_t kPointerRingClass[] = L"Quillbeam.Pointer";
// The constant layered alpha of the ring window.
inline constexpr std::uint8_t kPointerRingAlpha = 245;
// The ring's width in pixels: the same at every DPI.
inline constexpr std::int32_t kPointerRingWidth = 4;

// The ring window around a spot in virtual-screen pixels: a square of side 2r, r = (21·dpi + 48)
// / 96, centred on the spot. Its region is the ellipse of the square minus the ellipse inset by
// kPointerRingWidth.
struct PointerRingGeometry {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t side = 0;
  std::int32_t inner_left = 0, inner_top = 0, inner_right = 0, inner_bottom = 0;  // the hole, in window pixels
  bool operator==(const PointerRingGeometry&) const = default;
};
PointerRingGeometry pointer_ring_geometry(std::int32_t x, std::int32_t y, std::uint32_t dpi);

// Whether a shown ring goes at a session tick: two whole seconds after it was made, or at once
// when the customer paused the support or no session is left.
bool pointer_ring_expired(std::chrono::steady_clock::duration age, bool paused, bool session);

}  // namespace qb::ui
