// Test windows for reading the screen: a borderless topmost window of one colour over a rectangle
// of the screen, which also notes where it is pressed with the left button.
#pragma once

#include <windows.h>
#include <windowsx.h>

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "support/test_window_win.h"

namespace qb::test {

// A pixel value as a DIB holds it (bytes B, G, R, X) as a GDI colour.
inline COLORREF colorref(std::uint32_t pixel) { return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF); }

class SolidWindow {
 public:
  SolidWindow(const RECT& area, std::uint32_t pixel) : colour_(colorref(pixel)) {
    static const ATOM window_class = register_window_class(L"QbSolidCaptureWindow", proc);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, MAKEINTATOM(window_class), L"", WS_POPUP,
                              area.left, area.top, area.right - area.left, area.bottom - area.top, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) throw Error("test window not created");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
  }
  ~SolidWindow() { DestroyWindow(window_); }
  SolidWindow(const SolidWindow&) = delete;
  SolidWindow& operator=(const SolidWindow&) = delete;

  void repaint(std::uint32_t pixel) {
    colour_ = colorref(pixel);
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
  }
  // The client points of the left-button presses handled so far.
  const std::vector<POINT>& presses() const { return presses_; }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<SolidWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(self->colour_);
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_LBUTTONDOWN:
        self->presses_.push_back(POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  HWND window_ = nullptr;
  COLORREF colour_;
  std::vector<POINT> presses_;
};

inline void pump_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace qb::test
