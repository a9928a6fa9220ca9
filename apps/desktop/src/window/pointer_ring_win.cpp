/*
 * Makes the ring as a popup window cut to a ring-shaped region and takes it down when it expires.
 * hwnd_ is set only once the window is complete, so after a failed show expire and destroy have
 * nothing to do.
 */
#include "window/pointer_ring_win.h"

#include "ui/pointer_ring.h"

namespace qb::window {

void PointerRing::show(HWND owner, std::int32_t x, std::int32_t y, std::uint32_t dpi) {
  // The old ring goes first, so a failure below leaves no ring at the former spot.
  destroy();
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.hbrBackground = GetSysColorBrush(COLOR_HIGHLIGHT);
  wc.lpszClassName = ui::kPointerRingClass;
  // Registered by the first ring; a second registration fails and changes nothing.
  RegisterClassExW(&wc);
  const ui::PointerRingGeometry g = ui::pointer_ring_geometry(x, y, dpi);
  const HWND ring = CreateWindowExW(
      WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, ui::kPointerRingClass,
      nullptr, WS_POPUP, g.left, g.top, g.side, g.side, owner, nullptr, instance, nullptr);
  if (ring == nullptr) return;
  const HRGN outer = CreateEllipticRgn(0, 0, g.side, g.side);
  const HRGN inner = CreateEllipticRgn(g.inner_left, g.inner_top, g.inner_right, g.inner_bottom);
  // The difference is written into outer, so inner can be deleted at once.
  const bool combined = outer != nullptr && inner != nullptr && CombineRgn(outer, outer, inner, RGN_DIFF) != ERROR;
  if (inner != nullptr) DeleteObject(inner);
  // Once SetWindowRgn succeeds the window owns the region.
  if (!combined || SetWindowRgn(ring, outer, TRUE) == 0) {
    if (outer != nullptr) DeleteObject(outer);
    DestroyWindow(ring);
    return;
  }
  // A layered window stays invisible until its attributes are set.
  SetLayeredWindowAttributes(ring, 0, ui::kPointerRingAlpha, LWA_ALPHA);
  ShowWindow(ring, SW_SHOWNOACTIVATE);
  hwnd_ = ring;
  created_ = std::chrono::steady_clock::now();
}

void PointerRing::expire(bool paused, bool session) {
  if (hwnd_ != nullptr && ui::pointer_ring_expired(std::chrono::steady_clock::now() - created_, paused, session)) {
    destroy();
  }
}

void PointerRing::destroy() {
  if (hwnd_ == nullptr) return;
  DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

}  // namespace qb::window
