#include "ui/native/window_icons_win.h"

namespace qb::ui {
namespace {

void set_icon(HWND window, HMODULE module, WPARAM which, int metric, UINT dpi) {
  const int size = GetSystemMetricsForDpi(metric, dpi);
  // Shared: the system keeps one copy per size and frees it with the module.
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kAppIconResource),
                                             IMAGE_ICON, size, size, LR_SHARED));
  if (icon != nullptr) SendMessageW(window, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
}

}  // namespace

void set_window_icons(HWND window, HMODULE module) {
  if (module == nullptr) module = GetModuleHandleW(nullptr);
  UINT dpi = GetDpiForWindow(window);
  if (dpi == 0) dpi = 96;
  set_icon(window, module, ICON_BIG, SM_CXICON, dpi);
  set_icon(window, module, ICON_SMALL, SM_CXSMICON, dpi);
}

}  // namespace qb::ui
