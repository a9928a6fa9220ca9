#include "main/console_clipboard_window_win.h"

#include <windows.h>

#include <future>
#include <thread>

#include "base/error.h"

namespace qb::main {

void* open_console_clipboard_window(bool in_front) {
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  // Never joined: the process ends with ExitProcess.
  std::thread([in_front, made = std::move(made)]() mutable {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Quillbeam.ConsoleClipboard";
    RegisterClassW(&wc);
    // Behind the scenes a message-only window, which can never take the foreground from the
    // customer's windows.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Quillbeam · 클립보드", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200,
                                in_front ? nullptr : HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (hwnd != nullptr && in_front) {
      ShowWindow(hwnd, SW_SHOW);
      SetForegroundWindow(hwnd);
    }
    made.set_value(hwnd);
    if (hwnd == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
  HWND hwnd = window.get();
  if (hwnd == nullptr) throw Error("클립보드 창을 만들 수 없습니다.");
  return hwnd;
}

}  // namespace qb::main
