// The pointer ring on the host's screen: a layered, click-through ring window of class
// "Quillbeam.Pointer" around the spot the operator points at, owned by the main window.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>

namespace qb::window {

// The main window's pointer message: x in wParam, y in lParam, virtual-screen pixels.
inline constexpr UINT kPointerMessage = WM_APP + 3;

// At most one ring; made and destroyed on the main window's thread.
class PointerRing {
 public:
  PointerRing() = default;
  PointerRing(const PointerRing&) = delete;
  PointerRing& operator=(const PointerRing&) = delete;
  ~PointerRing() { destroy(); }

  // Shows the ring around (x, y) at the owner's DPI. A failure shows nothing: the ring is only a
  // hint to the customer.
  void show(HWND owner, std::int32_t x, std::int32_t y, std::uint32_t dpi);
  // The session tick: the ring goes two whole seconds after it was made, at a pause or with the
  // session.
  void expire(bool paused, bool session);
  void destroy();

 private:
  HWND hwnd_ = nullptr;
  std::chrono::steady_clock::time_point created_;
};

}  // namespace qb::window
