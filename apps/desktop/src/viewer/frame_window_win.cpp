/*
 * Runs one top-level window: window_proc finds the object through the window's user data, handle
 * records keys, buttons and menu choices, and pump dispatches the messages and paces the caller's
 * loop. update only copies a picture and invalidates the window; paint draws it when WM_PAINT
 * arrives. hwnd_ is set on WM_NCCREATE and cleared on WM_NCDESTROY, so a null handle means the
 * window is gone.
 */
#include "viewer/frame_window_win.h"

#include <thread>

#include "base/error.h"
#include "base/wide_string.h"
#include "viewer/presentation_geometry.h"

namespace qb::viewer {
namespace {

// Classes are per process; registering twice fails harmlessly with ERROR_CLASS_ALREADY_EXISTS.
bool register_class(WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A change of size moves and rescales the fitted picture, so the whole client area must be
  // repainted, not just the uncovered strip.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kViewerWindowClass;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

}  // namespace

void fill_rgb(HDC dc, const RECT& rect, std::uint32_t rgb) {
  // GDI colours keep red in the low byte, so the channels are taken apart and swapped: 0x00FF0000
  // becomes 0x000000FF. The stock brush takes the colour from the DC and needs no deletion.
  SetDCBrushColor(dc, RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void draw_picture(HDC dc, const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, int x, int y,
                  int shown_width, int shown_height) {
  // Shrinking in either direction averages source pixels; otherwise they are repeated, which is
  // cheaper. HALFTONE requires the brush origin to be set after the mode.
  if (static_cast<std::uint32_t>(shown_width) < width || static_cast<std::uint32_t>(shown_height) < height) {
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
  } else {
    SetStretchBltMode(dc, COLORONCOLOR);
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height marks the rows as top first; a positive one would show the picture upside
  // down.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(dc, x, y, shown_width, shown_height, 0, 0, static_cast<int>(width), static_cast<int>(height), pixels,
                &info, DIB_RGB_COLORS, SRCCOPY);
}

FrameWindow::FrameWindow(const std::string& title, int width, int height) {
  if (!register_class(&FrameWindow::window_proc)) {
    throw Error::from_os("영상 창을 만들 수 없습니다.", GetLastError());
  }
  // Grows the wanted client area to the outer size. The left and top edges turn negative, so the
  // size passed on is the difference of the edges.
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const std::wstring text = widen(title);
  hwnd_ = CreateWindowExW(0, kViewerWindowClass, text.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                          frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) throw Error::from_os("영상 창을 만들 수 없습니다.", GetLastError());
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

FrameWindow::~FrameWindow() {
  // Sends WM_NCDESTROY before it returns, which unlinks the object from the window. Windows lets
  // only the thread that created the window destroy it.
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void FrameWindow::set_title(const std::string& title) {
  if (hwnd_ != nullptr) SetWindowTextW(hwnd_, widen(title).c_str());
}

void FrameWindow::update(const std::uint32_t* pixels, std::uint32_t width, std::uint32_t height, std::size_t length) {
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass the check.
  if (width == 0 || height == 0 || std::uint64_t{width} * height > length) {
    throw Error("영상 창에 그릴 수 없습니다.", "picture buffer smaller than its size");
  }
  picture_.assign(pixels, pixels + std::size_t{width} * height);
  picture_width_ = width;
  picture_height_ = height;
  // Several updates before the next WM_PAINT merge into one repaint of the newest picture.
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

void FrameWindow::pump() {
  // Moved before the dispatch below, so a press handled in this call shows in key_pressed after
  // the next one.
  pressed_ = went_down_;
  went_down_ = {};
  MSG msg;
  // The null window takes the messages of every window on this thread, child controls included.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  const auto now = std::chrono::steady_clock::now();
  const auto due = last_pump_ + interval_;
  if (now < due) std::this_thread::sleep_for(due - now);
  // Storing the due time rather than the wake-up time keeps oversleeping from adding up, while a
  // late round starts afresh from now. With 16 ms and a last pump at 100, a call at 110 sleeps and
  // stores 116; a call at 130 stores 130 without a wait.
  last_pump_ = std::max(now, due);
}

std::optional<std::uint16_t> FrameWindow::take_menu_choice() { return std::exchange(menu_choice_, std::nullopt); }

bool FrameWindow::key_down(int virtual_key) const {
  return virtual_key >= 0 && virtual_key < 256 && keys_[static_cast<std::size_t>(virtual_key)];
}

bool FrameWindow::key_pressed(int virtual_key) const {
  return virtual_key >= 0 && virtual_key < 256 && pressed_[static_cast<std::size_t>(virtual_key)];
}

bool FrameWindow::any_key_down() const {
  for (bool down : keys_) {
    if (down) return true;
  }
  return false;
}

LRESULT CALLBACK FrameWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<FrameWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages sent before WM_NCCREATE find no object and get the default handling. Setting hwnd_
  // here, before CreateWindowExW returns, lets WM_CREATE and later messages reach handle.
  if (self == nullptr || self->hwnd_ == nullptr) {
    if (self != nullptr && message == WM_NCCREATE) self->hwnd_ = hwnd;
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT FrameWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCDESTROY clears hwnd_, yet the default procedure at the end still needs the handle.
  const HWND hwnd = hwnd_;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) {
        paint(dc);
        EndPaint(hwnd, &ps);
      }
      return 0;
    }
    case WM_ERASEBKGND:
      // Claims the background as erased: paint covers the whole client area, and erasing first
      // would flicker.
      return 1;
    case WM_COMMAND:
      // Menu items only: controls report through the viewer's hooks.
      if (lparam == 0 && HIWORD(wparam) == 0) menu_choice_ = LOWORD(wparam);
      return 0;
    case WM_KEYDOWN:
    // Keys pressed with Alt, and F10, arrive as system keys. They still go on to the default
    // procedure, so Alt+F4 closes the window.
    case WM_SYSKEYDOWN:
      if (wparam < 256) {
        // Auto-repeat sends further key-down messages while a key is held; only the first counts
        // as a press.
        if (!keys_[wparam]) went_down_[wparam] = true;
        keys_[wparam] = true;
      }
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wparam < 256) keys_[wparam] = false;
      break;
    // The release of a held key or button may go to another window, which would leave it stuck
    // down here.
    case WM_KILLFOCUS:
      keys_ = {};
      buttons_ = {};
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      buttons_[0] = message == WM_LBUTTONDOWN;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      buttons_[1] = message == WM_RBUTTONDOWN;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      buttons_[2] = message == WM_MBUTTONDOWN;
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void FrameWindow::paint(HDC dc) {
  RECT client;
  GetClientRect(hwnd_, &client);
  PictureView view;
  view.client_width = client.right;
  view.client_height = client.bottom;
  view.frame_width = picture_width_;
  view.frame_height = picture_height_;
  view.picture_present = !picture_.empty();
  view.with_chrome = false;
  const auto placed = view.picture_present ? picture_placement(view) : std::nullopt;
  if (!placed) {
    fill_rgb(dc, client, 0);
    return;
  }
  // The exclusion below would otherwise stay in the caller's DC.
  const int saved = SaveDC(dc);
  draw_picture(dc, picture_.data(), picture_width_, picture_height_, placed->x, placed->y, placed->width,
               placed->height);
  // With the picture's area cut out, the black fill reaches only the bars around it, so no pixel
  // is drawn twice.
  ExcludeClipRect(dc, placed->x, placed->y, placed->x + placed->width, placed->y + placed->height);
  fill_rgb(dc, client, 0);
  RestoreDC(dc, saved);
}

}  // namespace qb::viewer
