/*
 * Keeps one thread attached to the desktop that receives input and copies a monitor's picture from
 * it through GDI. follow_input_desktop compares the name of the current input desktop with the one
 * last attached; on a change it moves the thread over and keeps the new handle until the next
 * change or the guard's end. Desktop attachment belongs to a thread, so the guard must be built,
 * used and destroyed on the same one.
 */
#include "console/worker/desktop_source_win.h"

#include <string>

#include "base/error.h"
#include "base/system_error_win.h"
#include "screen/held_buttons.h"
#include "screen/input_desktop.h"
#include "screen/monitors.h"

namespace qb::console {
namespace {

constexpr ACCESS_MASK kInputDesktopAccess = DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;
// A size in bytes, as GetUserObjectInformationW wants it; the name buffer holds half as many
// UTF-16 units, 256.
constexpr DWORD kDesktopNameBytes = 512;

// What one capture makes of the screen; all of it goes with the capture, so nothing of a desktop
// is held between Requests.
struct CaptureContexts {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HBITMAP bitmap = nullptr;
  ~CaptureContexts() {
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (screen) ReleaseDC(nullptr, screen);
  }
};

}  // namespace

InputDesktopGuard::InputDesktopGuard() : starting_(GetThreadDesktop(GetCurrentThreadId())) {}

InputDesktopGuard::~InputDesktopGuard() { drop_input_desktop_guard(); }

// The thread leaves the opened desktop before its handle is closed, because CloseDesktop fails on
// a desktop that a thread is still using. starting_ came from GetThreadDesktop, whose handle needs
// no closing.
void InputDesktopGuard::drop_input_desktop_guard() {
  screen::release_held_buttons(false);
  if (starting_) SetThreadDesktop(starting_);
  if (opened_) CloseDesktop(opened_);
  opened_ = nullptr;
  name_.clear();
}

bool InputDesktopGuard::follow_input_desktop() {
  HDESK desktop = OpenInputDesktop(0, FALSE, kInputDesktopAccess);
  if (!desktop) throw last_system_error();
  char16_t name[kDesktopNameBytes / 2] = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(desktop, UOI_NAME, name, kDesktopNameBytes, &needed)) {
    // The error is read before CloseDesktop, which could overwrite the thread's last error.
    const Error failure = last_system_error();
    CloseDesktop(desktop);
    throw failure;
  }
  if (needed > kDesktopNameBytes || needed < 2) {
    CloseDesktop(desktop);
    throw condition_failed("needed <= 512 && needed >= 2");
  }
  // needed counts bytes with the terminating zero: "Default" gives 16, so 8 units are kept and
  // compared.
  const std::u16string_view current(name, needed / 2);
  if (current == name_) {
    CloseDesktop(desktop);
    return false;
  }
  screen::release_held_buttons(false);
  // Windows refuses this while the thread owns windows or hooks. On failure opened_ and name_
  // still describe the old desktop.
  if (!SetThreadDesktop(desktop)) {
    const Error failure = last_system_error();
    CloseDesktop(desktop);
    throw failure;
  }
  if (opened_) CloseDesktop(opened_);
  opened_ = desktop;
  name_ = current;
  return true;
}

std::vector<screen::Monitor> InputDesktopGuard::list_monitors() { return screen::list_monitors(false); }

void InputDesktopGuard::capture(const screen::Monitor& monitor, ConsoleSize size, std::span<std::uint32_t> pixels) {
  capture_console_picture(monitor, size, pixels);
}

screen::InputDesktop& InputDesktopGuard::input_desktop() { return screen::system_input_desktop(); }

void capture_console_picture(const screen::Monitor& monitor, ConsoleSize size, std::span<std::uint32_t> pixels) {
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  CaptureContexts contexts;
  contexts.screen = GetDC(nullptr);
  if (!contexts.screen) throw Error("GetDC failed");
  contexts.memory = CreateCompatibleDC(contexts.screen);
  if (contexts.memory) contexts.bitmap = CreateCompatibleBitmap(contexts.screen, width, height);
  if (!contexts.memory || !contexts.bitmap) throw Error(std::string(kCaptureFailed));

  // The bitmap is selected only for the drawing: GetDIBits needs it out of the context, and so
  // does DeleteObject later.
  const HGDIOBJ previous = SelectObject(contexts.memory, contexts.bitmap);
  SetStretchBltMode(contexts.memory, HALFTONE);
  // Windows asks for the brush origin to be set again after choosing HALFTONE, or the brush can be
  // misaligned.
  SetBrushOrgEx(contexts.memory, 0, 0, nullptr);
  const BOOL stretched = StretchBlt(contexts.memory, 0, 0, width, height, contexts.screen, monitor.left, monitor.top,
                                    monitor.width, monitor.height, SRCCOPY);
  SelectObject(contexts.memory, previous);
  if (!stretched) throw Error(std::string(kCaptureFailed));

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height asks for rows from the top. At 32 bits a row needs no padding, so the
  // picture fills exactly width × height values.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const int lines = GetDIBits(contexts.memory, contexts.bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                              DIB_RGB_COLORS);
  if (lines != height) throw Error(std::string(kCaptureFailed));
}

}  // namespace qb::console
