// The Explorer probes against the real system under Wine: file lists the test puts on the
// clipboard, the clipboard owner, and the foreground test with a window of Explorer's class.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "clipboard/text_clipboard.h"
#include "file_clipboard/explorer_win.h"
#include "support/clipboard_files_win.h"
#include "support/test_window_win.h"

namespace qb::file_clipboard {
namespace {

// A hidden window of our own to own the clipboard with.
struct OwnerWindow {
  OwnerWindow() {
    qb::test::register_window_class(L"QbClipboardOwnerTest");
    hwnd = CreateWindowExW(0, L"QbClipboardOwnerTest", L"owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }
  ~OwnerWindow() { DestroyWindow(hwnd); }
  HWND hwnd = nullptr;
};

void put_text(HWND owner, const std::wstring& text) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

std::vector<std::wstring> numbered(std::size_t n) {
  std::vector<std::wstring> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back(L"C:\\files\\항목 " + std::to_wstring(i) + L".txt");
  return paths;
}

TEST(ClipboardFileListWinTest, ListsOfEverySize) {
  OwnerWindow owner;
  struct Case {
    const char* name;
    std::size_t count;
    std::string error;
  };
  const Case cases[] = {
      {"empty list", 0, "선택한 항목을 나누어 보내세요."},
      {"one entry", 1, ""},
      {"4096 entries", 4096, ""},
      {"4097 entries", 4097, "선택한 항목을 나누어 보내세요."},
  };
  for (const Case& c : cases) {
    const std::vector<std::wstring> paths = numbered(c.count);
    test::put_file_list(owner.hwnd, paths);
    std::optional<PathList> read;
    std::string error;
    try {
      read = read_clipboard_file_list(reinterpret_cast<WindowRef>(owner.hwnd));
    } catch (const Error& e) {
      error = e.message();
    }
    // Wine counts the lone terminator of an empty list as one entry of no length, which the
    // entry rule refuses instead; either way the empty list is refused.
    if (c.count == 0 && error == "선택한 경로를 읽을 수 없습니다.") error = c.error;
    EXPECT_EQ(error, c.error) << c.name;
    if (!c.error.empty()) continue;
    ASSERT_TRUE(read.has_value()) << c.name;
    ASSERT_EQ(read->size(), c.count) << c.name;
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ((*read)[i].wstring(), paths[i]) << c.name << " " << i;
  }
  // The clipboard was closed again on every way out: it opens now.
  ASSERT_TRUE(OpenClipboard(owner.hwnd));
  CloseClipboard();

  put_text(owner.hwnd, L"글자만");
  EXPECT_FALSE(read_clipboard_file_list(reinterpret_cast<WindowRef>(owner.hwnd)).has_value());
}

TEST(ClipboardFileListWinTest, BusyClipboard) {
  OwnerWindow owner, other;
  test::put_file_list(owner.hwnd, numbered(1));
  ASSERT_TRUE(OpenClipboard(other.hwnd));
  // Another thread holds the clipboard open: the read fails without waiting for it.
  std::string error;
  std::thread reader([&] {
    try {
      read_clipboard_file_list(reinterpret_cast<WindowRef>(owner.hwnd));
    } catch (const Error& e) {
      error = e.message();
    }
  });
  reader.join();
  CloseClipboard();
  EXPECT_EQ(error, "클립보드 사용 중");
}

TEST(ClipboardOwnerWinTest, OwnerBelongsToTheWindowsProcess) {
  OwnerWindow owner, sibling;
  test::put_file_list(owner.hwnd, numbered(1));
  EXPECT_TRUE(clipboard_owned_by_window_process(reinterpret_cast<WindowRef>(owner.hwnd)));
  // Another window of the same process counts: Explorer's clipboard owner is not its frame.
  EXPECT_TRUE(clipboard_owned_by_window_process(reinterpret_cast<WindowRef>(sibling.hwnd)));
  EXPECT_FALSE(clipboard_owned_by_window_process(std::nullopt));
  // The desktop window belongs to Wine's explorer process, not to this one.
  EXPECT_FALSE(clipboard_owned_by_window_process(reinterpret_cast<WindowRef>(GetDesktopWindow())));
}

// Pumps this thread's messages until `done`, giving up after a generous limit.
template <typename F>
bool pump_until(F done) {
  const ULONGLONG give_up = GetTickCount64() + 10000;
  while (!done()) {
    if (GetTickCount64() > give_up) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return true;
}

TEST(ForegroundExplorerWinTest, ExplorerClassInFrontWithoutEditFocus) {
  qb::test::register_window_class(L"CabinetWClass");
  qb::test::register_window_class(L"QbNotExplorer");
  struct Case {
    const wchar_t* window_class;
    const wchar_t* focus_class;  // the child that takes the focus
    bool expected;
  };
  const Case cases[] = {
      {L"CabinetWClass", L"Button", true},
      {L"CabinetWClass", L"Edit", false},
      {L"QbNotExplorer", L"Button", false},
  };
  for (const Case& c : cases) {
    HWND frame = CreateWindowExW(0, c.window_class, L"창", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(frame, nullptr);
    HWND child = CreateWindowExW(0, c.focus_class, L"x", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 100, 24, frame,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(child, nullptr);
    SetForegroundWindow(frame);
    SetFocus(child);
    ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == frame && GetFocus() == child; }));
    const std::optional<WindowRef> state = foreground_explorer_state();
    EXPECT_EQ(state.has_value(), c.expected);
    if (state) EXPECT_EQ(*state, reinterpret_cast<WindowRef>(frame));
    EXPECT_TRUE(clipboard::foreground_is_own_input_window());
    SetPropW(frame, L"Quillbeam.LocalInput", reinterpret_cast<HANDLE>(1));
    EXPECT_FALSE(clipboard::foreground_is_own_input_window());
    RemovePropW(frame, L"Quillbeam.LocalInput");
    DestroyWindow(frame);
  }
}

}  // namespace
}  // namespace qb::file_clipboard
