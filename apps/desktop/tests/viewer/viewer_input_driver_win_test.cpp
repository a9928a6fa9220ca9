// The operator's hands in control_desktop_e2e.sh: real mouse and keyboard input (SendInput) into
// the operator's viewer window, one action per line read from standard input, each answered with
// "DRIVER DONE" once sent. Points are fractions of the host's picture, which the viewer shows
// fitted into its client area with the host screen's shape (the line "screen W H" gives it).
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/wide_string.h"
#include "viewer/frame_window_win.h"
#include "viewer/presentation_geometry.h"

namespace qb::viewer {
namespace {

HWND find_viewer() {
  for (int i = 0; i < 600; ++i) {
    if (HWND w = FindWindowW(kViewerWindowClass, nullptr)) return w;
    MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, 0);
  }
  return nullptr;
}

void send(std::vector<INPUT> inputs) { SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)); }

INPUT mouse(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  return in;
}

INPUT key(WORD vk, WORD scan, DWORD flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  return in;
}

TEST(ViewerInputDriverScriptedTest, DrivesTheViewerWindow) {
  HWND viewer = find_viewer();
  ASSERT_NE(viewer, nullptr) << "no viewer window";
  std::uint32_t screen_w = 1280, screen_h = 800;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "end") break;
    SetForegroundWindow(viewer);
    if (word == "screen") {
      words >> screen_w >> screen_h;
    } else if (word == "click" || word == "wheel") {
      double fx = 0, fy = 0;
      words >> fx >> fy;
      RECT client{};
      GetClientRect(viewer, &client);
      const PictureSize shown = displayed_size(screen_w, screen_h, client.right, client.bottom, 0);
      POINT p{(client.right - shown.width) / 2 + static_cast<LONG>(std::lround(fx * (shown.width - 1))),
              (client.bottom - shown.height) / 2 + static_cast<LONG>(std::lround(fy * (shown.height - 1)))};
      ClientToScreen(viewer, &p);
      SetCursorPos(p.x, p.y);
      if (word == "click") {
        send({mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)});
      } else {
        int delta = 0;
        words >> delta;
        send({mouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(delta))});
      }
    } else if (word == "type") {
      std::string rest;
      std::getline(words, rest);
      const std::u16string text = utf8_to_utf16(rest.substr(1));
      std::vector<INPUT> inputs;
      for (char16_t unit : text) {
        inputs.push_back(key(0, unit, KEYEVENTF_UNICODE));
        inputs.push_back(key(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
      }
      send(inputs);
    } else if (word == "ctrl") {
      char letter = 0;
      words >> letter;
      send({key(VK_CONTROL, 0x1D, 0), key(static_cast<WORD>(letter), 0x1E, 0), key(static_cast<WORD>(letter), 0x1E, KEYEVENTF_KEYUP),
            key(VK_CONTROL, 0x1D, KEYEVENTF_KEYUP)});
    }
    std::printf("DRIVER DONE %s\n", line.c_str());
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace qb::viewer
