// The window on the host's desktop that remote control drives in control_e2e.sh: it covers the
// screen, prints every press, wheel turn, character and chord key it receives (so that the
// script can pace the operator by what arrived), and checks the whole sequence at the end.
#include <windows.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_window_win.h"

namespace qb::call {
namespace {

// The fractions of the host's monitor the script clicks at: A and C under control, B after
// control was revoked (it must never arrive).
constexpr double kA[] = {0.1, 0.1};
constexpr double kC[] = {0.9, 0.1};

std::vector<std::string>* seen = nullptr;

void note(std::string line) {
  std::printf("TARGET %s\n", line.c_str());
  std::fflush(stdout);
  seen->push_back(std::move(line));
}

LRESULT CALLBACK record(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      note("down " + std::to_string(GET_X_LPARAM(lparam)) + "," + std::to_string(GET_Y_LPARAM(lparam)));
      return 0;
    case WM_LBUTTONUP:
      note("up");
      return 0;
    case WM_MOUSEWHEEL:
      note("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wparam)));
      return 0;
    case WM_KEYDOWN:
      if (wparam == 'A') note(std::string("key A") + ((GetKeyState(VK_CONTROL) & 0x8000) ? " ctrl" : ""));
      return 0;
    case WM_CHAR:
      if (wparam >= 0x20) note("char " + std::to_string(wparam));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Where the host puts a fraction of its monitor: round(f * (size - 1)).
POINT point(const double (&f)[2]) {
  const int w = GetSystemMetrics(SM_CXSCREEN);
  const int h = GetSystemMetrics(SM_CYSCREEN);
  return {std::lround(f[0] * (w - 1)), std::lround(f[1] * (h - 1))};
}

// A press at p, within `slack` pixels (a viewer's picture is smaller than the screen).
bool press_at(const std::string& line, POINT p, int slack) {
  int x = 0, y = 0;
  if (std::sscanf(line.c_str(), "down %d,%d", &x, &y) != 2) return false;
  return std::abs(x - p.x) <= slack && std::abs(y - p.y) <= slack;
}

// The script's last click lands right of the middle; nothing before it does.
bool finished(const std::vector<std::string>& lines) {
  const std::size_t n = lines.size();
  return n >= 2 && lines[n - 1] == "up" && press_at(lines[n - 2], point(kC), GetSystemMetrics(SM_CXSCREEN) / 2 - 1);
}

TEST(InputTargetScriptedTest, ReceivesWhatTheOperatorDidUnderControl) {
  // Through the viewer window the points come from the viewer's picture: a few pixels of slack.
  const char* slack_text = std::getenv("QB_TARGET_SLACK");
  const int slack = slack_text != nullptr ? std::atoi(slack_text) : 0;
  std::vector<std::string> lines;
  seen = &lines;
  static const ATOM window_class = test::register_window_class(L"QbInputTarget", record);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(window_class), L"", WS_POPUP | WS_VISIBLE, 0, 0,
                                GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SetForegroundWindow(window);
  std::printf("TARGET READY\n");
  std::fflush(stdout);
  // The script ends the run with its last click, or by ending this process when it fails.
  MSG msg;
  while (!finished(lines) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(window);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_TRUE(press_at(lines[0], point(kA), slack)) << lines[0];
  EXPECT_TRUE(press_at(lines[8], point(kC), slack)) << lines[8];
  lines[0] = lines[8] = "down";
  EXPECT_EQ(lines, (std::vector<std::string>{"down", "up", "wheel 240", "char 54620", "char 65", "char 55357",
                                             "char 56832", "key A ctrl", "down", "up"}));
}

}  // namespace
}  // namespace qb::call
