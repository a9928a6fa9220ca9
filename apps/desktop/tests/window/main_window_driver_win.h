// The main window driven from outside, as a user would: the program started as a process of its
// own on the profile its script names, its window found by class and process, its controls by id.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/wide_string.h"
#include "support/window_driver_win.h"

namespace qb::window {

using namespace std::chrono_literals;

using test::say;
using test::text_of;
using test::wait_until;

inline bool visible(HWND control) { return (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0; }

class MainWindowScriptedTest : public ::testing::Test {
 protected:
  // Starts the program without arguments, as a user does, with the profile the script names.
  void SetUp() override {
    // Physical pixels and the window's own DPI, as the program itself sees them.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    const std::optional<std::string> profile = environment_variable("QB_WINDOW_PROFILE");
    ASSERT_TRUE(profile) << "needs the profile that window_e2e.sh names";
    ASSERT_TRUE(SetEnvironmentVariableW(L"QBM_PROFILE_DIR", widen(*profile).c_str()));
    prepare_profile();
    start_window();
  }

  // What a test keeps in the profile before the program starts.
  virtual void prepare_profile() {}

  // A new process of the program, without arguments unless `arguments` are given.
  HANDLE start_program(DWORD& pid, const std::wstring& arguments = {}) {
    const std::optional<std::string> exe = environment_variable("QB_WINDOW_EXE");
    EXPECT_TRUE(exe) << "needs the program that window_e2e.sh names";
    if (!exe) return nullptr;
    std::wstring command = L"\"" + widen(*exe) + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        << GetLastError();
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    pid = info.dwProcessId;
    return info.hProcess;
  }

  void start_window() {
    process_ = start_program(pid_, arguments_);
    ASSERT_NE(process_, nullptr);
    ASSERT_TRUE(wait_until([this] { return (window_ = find_window()) != nullptr; }, 60s))
        << "no main window of process " << pid_;
  }

  void TearDown() override {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
  }

  bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

  HWND find_window() const {
    HWND found = nullptr;
    for (HWND w = FindWindowW(window_class_, nullptr); w != nullptr; w = FindWindowExW(nullptr, w, window_class_, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == pid_) found = w;
    }
    return found;
  }

  HWND item(int id) const { return GetDlgItem(window_, id); }
  std::string caption(int id) const { return text_of(item(id)); }

  void expect_caption(int id, const std::string& text, std::chrono::seconds limit = 60s) {
    EXPECT_TRUE(wait_until([&] { return caption(id) == text; }, limit))
        << "control " << id << " reads \"" << caption(id) << "\", not \"" << text << "\"; status \"" << caption(103)
        << "\"";
  }

  void click(int id) {
    ASSERT_TRUE(visible(item(id))) << "control " << id << " is hidden";
    ASSERT_TRUE(IsWindowEnabled(item(id))) << "control " << id << " is disabled";
    SendMessageW(item(id), BM_CLICK, 0, 0);
  }

  void type(int id, const std::string& text) {
    const std::wstring wide = widen(text, false);
    SendMessageW(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }

  // The colour on the screen at a point of the client area given at 96 DPI.
  COLORREF pixel(int x, int y) const {
    // One monitor: the window's DPI is the system's (Wine reports 96 for another process's window).
    const UINT dpi = GetDpiForSystem();
    POINT p{static_cast<LONG>((x * dpi + 48) / 96), static_cast<LONG>((y * dpi + 48) / 96)};
    ClientToScreen(window_, &p);
    const HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
  }

  void expect_pixel(int x, int y, COLORREF expected, const char* what) {
    EXPECT_TRUE(wait_until([&] { return pixel(x, y) == expected; }, 10s))
        << what << ": 0x" << std::hex << pixel(x, y) << " instead of 0x" << expected;
  }

  // The same within `tolerance` in each channel (the brand picture is stretched with halftoning).
  void expect_pixel_near(int x, int y, COLORREF expected, int tolerance, const char* what) {
    auto close_to = [&](COLORREF c) {
      return std::abs(GetRValue(c) - GetRValue(expected)) <= tolerance &&
             std::abs(GetGValue(c) - GetGValue(expected)) <= tolerance &&
             std::abs(GetBValue(c) - GetBValue(expected)) <= tolerance;
    };
    EXPECT_TRUE(wait_until([&] { return close_to(pixel(x, y)); }, 10s))
        << what << ": 0x" << std::hex << pixel(x, y) << " instead of about 0x" << expected;
  }

  std::string participant_item(int index) const {
    const HWND box = item(133);
    const LRESULT length = SendMessageW(box, CB_GETLBTEXTLEN, index, 0);
    if (length <= 0 || length > 1000) return {};
    wchar_t buffer[1024] = {};
    SendMessageW(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(buffer));
    return narrow(buffer);
  }

  // Lets the next operator in from the request card and waits until it views the screen.
  void approve_next_request() {
    expect_caption(134, "원격지원을 허용할까요?", 120s);
    click(136);
    ASSERT_TRUE(wait_until([&] { return participant_item(0).find("보기 중") != std::string::npos; }, 120s))
        << "participant: " << participant_item(0);
    say("VIEWING " + participant_item(0));
  }

  const wchar_t* window_class_ = L"Quillbeam.Main";
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
  std::wstring arguments_;
};

inline bool is_spaced_code(const std::string& text) {
  if (text.size() != 10 || text.substr(4, 2) != "  ") return false;
  for (std::size_t i : {0, 1, 2, 3, 6, 7, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace qb::window
