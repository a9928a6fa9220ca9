/*
 * Builds and tears down the off-screen GDI surface that screen reads are copied into, and exposes
 * its pixels as a span. The owning pointer exists before the first GDI call, so a throw at any
 * step releases whatever was made so far.
 */
#include "screen/capture_target_win.h"

#include <span>

#include "base/error.h"

namespace qb::screen {

// The old object goes back first because GDI does not delete a bitmap still selected into a DC.
// Clearing the fields makes a second call do nothing.
void drop_capture_dc(CaptureTarget& target) {
  if (target.dc != nullptr && target.replaced != nullptr) SelectObject(target.dc, target.replaced);
  if (target.bitmap != nullptr) DeleteObject(target.bitmap);
  if (target.dc != nullptr) DeleteDC(target.dc);
  target = CaptureTarget{};
}

void CaptureTargetDeleter::operator()(CaptureTarget* target) const {
  drop_capture_dc(*target);
  delete target;
}

CaptureTargetPtr make_capture_target(int width, int height) {
  CaptureTargetPtr target(new CaptureTarget);
  {
    const ScreenDc screen(GetDC(nullptr));
    if (!screen) throw Error("GetDC failed");
    target->dc = CreateCompatibleDC(screen.get());
  }
  if (target->dc == nullptr) throw Error("CreateCompatibleDC failed");

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row needs no padding, so pixel (x, y) is at y * width + x.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  target->bitmap = CreateDIBSection(target->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (target->bitmap == nullptr || bits == nullptr) throw Error("CreateDIBSection failed");
  target->pixels = static_cast<std::uint32_t*>(bits);
  target->width = width;
  target->height = height;

  const HGDIOBJ replaced = SelectObject(target->dc, target->bitmap);
  if (replaced == nullptr || replaced == HGDI_ERROR) throw Error("SelectObject failed");
  target->replaced = replaced;

  SetStretchBltMode(target->dc, HALFTONE);
  SetBrushOrgEx(target->dc, 0, 0, nullptr);
  return target;
}

// The span borrows the target's memory and is valid only while the target lives.
std::span<const std::uint32_t> capture_pixels(const CaptureTarget& target) {
  return {target.pixels, static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height)};
}

}  // namespace qb::screen
