// What the text clipboard's end-to-end script runs on each side's screen, besides the two
// programs: copying a file's text to the clipboard as another program would, reading the
// clipboard's text into a file, and a window that records what the clipboard holds each time
// Ctrl+V reaches it and says when it is clicked. The script starts them; they are not run on their own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/test_window_win.h"
#include "base/environment.h"
#include "base/wide_string.h"
#include "clipboard/text_clipboard.h"
#include "ui/native/control_text_win.h"

namespace qb::clipboard {
namespace {

std::string clip_file() { return environment_variable("QB_CLIP_FILE").value_or(""); }

std::string read_file(const std::string& path) {
  std::ifstream in(std::filesystem::path(widen(path)), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(widen(path)), std::ios::binary | std::ios::trunc);
  out << bytes;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The clipboard's text, or nothing when it holds none.
std::optional<std::string> clipboard_text(HWND owner) {
  if (!OpenClipboard(owner)) return std::nullopt;
  std::optional<std::string> text;
  if (HANDLE memory = GetClipboardData(CF_UNICODETEXT)) {
    if (const void* data = GlobalLock(memory)) {
      const auto* units = static_cast<const char16_t*>(data);
      text = utf16_to_utf8(std::u16string_view(units));
      GlobalUnlock(memory);
    }
  }
  CloseClipboard();
  return text;
}

// A window that takes no part in the foreground.
HWND message_window() {
  test::register_window_class(L"QuillbeamTest.ClipboardTool");
  return CreateWindowExW(0, L"QuillbeamTest.ClipboardTool", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST(ClipboardToolScriptedTest, Copy) {
  const std::string text = read_file(clip_file());
  HWND owner = message_window();
  ASSERT_NE(owner, nullptr);
  ui::copy_text_to_clipboard(owner, text);
  say("COPIED " + std::to_string(text.size()));
}

TEST(ClipboardToolScriptedTest, Read) {
  const std::optional<std::string> text = clipboard_text(message_window());
  ASSERT_TRUE(text) << "no text on the clipboard";
  write_file(clip_file(), *text);
  say("READ " + std::to_string(text->size()));
}

int pastes_wanted = 0;
int pastes = 0;

LRESULT CALLBACK paste_target_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_KEYDOWN && wp == 'V' && GetKeyState(VK_CONTROL) < 0) {
    ++pastes;
    const std::string text = clipboard_text(hwnd).value_or("");
    write_file(clip_file() + "." + std::to_string(pastes), text);
    say("PASTED " + std::to_string(pastes) + " " + std::to_string(text.size()));
    if (pastes == pastes_wanted) PostQuitMessage(0);
    return 0;
  }
  if (msg == WM_LBUTTONDOWN) {
    say("TARGET click");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(ClipboardTargetScriptedTest, Paste) {
  pastes_wanted = std::stoi(environment_variable("QB_PASTE_COUNT").value_or("1"));
  test::register_window_class(L"QuillbeamTest.PasteTarget", paste_target_proc);
  // Over the whole screen, so that a click anywhere brings it back to the front (the customer's
  // question about the join request may have taken it).
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, L"QuillbeamTest.PasteTarget", L"paste target", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(hwnd, nullptr);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  ASSERT_EQ(GetForegroundWindow(), hwnd);
  say("TARGET READY");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(pastes, pastes_wanted);
}

}  // namespace
}  // namespace qb::clipboard
