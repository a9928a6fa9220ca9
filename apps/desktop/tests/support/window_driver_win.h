// What the tests that drive a program's window from outside share: a control's text, a line for
// the script that runs them, and waiting for a state the window reaches by itself.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "base/wide_string.h"

namespace qb::test {

inline std::string text_of(HWND control) {
  wchar_t buffer[1024] = {};
  const LRESULT n = SendMessageW(control, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer));
  return narrow(std::wstring_view(buffer, static_cast<std::size_t>(n)));
}

// One line on standard output, flushed at once: the script waits for it.
inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Waits until `ready` holds, checking whenever this thread has had messages or a tenth of a
// second has passed; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return ready();
}

}  // namespace qb::test
