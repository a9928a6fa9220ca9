// The Windows capture target: a memory DC compatible with the screen and a 32-bit top-down DIB
// section of the encode size selected into it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/scoped_handle_win.h"
#include "screen/display_encoder.h"

namespace qb::screen {

struct CaptureTarget {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ replaced = nullptr;  // what the DC had selected before the bitmap
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Selects the replaced object back, deletes the bitmap and the DC (each only when there is one).
void drop_capture_dc(CaptureTarget& target);

// A memory DC with a width x height DIB section selected, HALFTONE stretching and the brush
// origin at (0, 0). Throws "GetDC failed", "CreateCompatibleDC failed", "CreateDIBSection failed"
// or "SelectObject failed", having released what it made.
CaptureTargetPtr make_capture_target(int width, int height);

struct ScreenDcTraits {
  using Handle = HDC;
  static HDC none() { return nullptr; }
  static bool valid(HDC dc) { return dc != nullptr; }
  static void close(HDC dc) { ReleaseDC(nullptr, dc); }
};
// The whole screen's DC, GetDC(NULL), released on every way out.
using ScreenDc = ScopedHandle<ScreenDcTraits>;

}  // namespace qb::screen
