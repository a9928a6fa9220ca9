// Window classes for the windows that Windows tests put on the screen or paint controls into.
#pragma once

#include <windows.h>

namespace qb::test {

// Registers the window class `name` of this module with `procedure`; the atom, or 0 on failure.
inline ATOM register_window_class(const wchar_t* name, WNDPROC procedure = DefWindowProcW) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  return RegisterClassW(&wc);
}

}  // namespace qb::test
