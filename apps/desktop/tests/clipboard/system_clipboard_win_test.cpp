// The text sync on the system's clipboard: what the host reads for a send (another program's
// text, never this program's own, never a file list, nothing over 1 MiB), the received text
// written so that the next send finds nothing new, and the foreground test with the viewer's
// local-input mark.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../support/clipboard_files_win.h"
#include "../support/test_window_win.h"
#include "base/error.h"
#include "base/runtime.h"
#include "base/wide_string.h"
#include "clipboard/text_clipboard.h"
#include "ui/native/control_text_win.h"

namespace qb::clipboard {
namespace {

using nlohmann::json;

// A top-level window of the given class, destroyed with the object.
struct Window {
  explicit Window(const wchar_t* class_name) {
    test::register_window_class(class_name);
    hwnd = CreateWindowExW(0, class_name, L"Quillbeam test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 120, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }
  ~Window() { DestroyWindow(hwnd); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  HWND hwnd = nullptr;
};

struct SystemClipboardTest : ::testing::Test {
  Window main_window{L"Quillbeam.Main"};
  Window other{L"QuillbeamTest.Other"};
  SystemClipboard system = system_clipboard();
  ClipboardTextSync sync;
  Runtime runtime{1};
  std::vector<std::string> sent;

  // The texts a send puts on the wire, joined from its chunks.
  std::vector<std::string> send(bool force = false) {
    sent.clear();
    runtime.block_on([](SystemClipboardTest* t, bool force) -> Task<> {
      ChunkSender sender = [t](std::string chunk) -> Task<> {
        t->sent.push_back(std::move(chunk));
        co_return;
      };
      co_await send_text_clipboard(t->system, t->main_window.hwnd, 1, t->sync, sender, force);
    }(this, force));
    std::vector<std::string> texts;
    ClipboardTextSync reader;
    for (const std::string& chunk : sent) {
      if (auto text = take_text_chunk(reader, json::parse(chunk))) texts.push_back(*text);
    }
    return texts;
  }
};

TEST_F(SystemClipboardTest, WhoOwnsTheTextDecidesWhetherItIsSent) {
  struct Case {
    const wchar_t* owner_class;
    bool sent;
  };
  // Text in the installed host's window came from this program as much as the main window's.
  const Case cases[] = {{L"Quillbeam.Main", false}, {L"Quillbeam.InstalledHost", false}, {L"Notepad", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.owner_class));
    Window owner{c.owner_class};
    reset_text_clipboard_sync(sync, system);
    ui::copy_text_to_clipboard(owner.hwnd, "복사한 글 😀");
    EXPECT_EQ(send(), c.sent ? std::vector<std::string>{"복사한 글 😀"} : std::vector<std::string>{});
    EXPECT_EQ(sync.seq, system.sequence_number()) << "the change is consumed either way";
    EXPECT_TRUE(send().empty());
    // A paste forces the read whoever owns it.
    EXPECT_EQ(send(true), std::vector<std::string>{"복사한 글 😀"});
  }
}

TEST_F(SystemClipboardTest, AReceivedTextIsWrittenAndNotSentBack) {
  reset_text_clipboard_sync(sync, system);
  for (const std::string& chunk : text_clipboard_chunks("상담원이 보낸 글", 1)) {
    runtime.block_on(receive_text_clipboard(sync, system, main_window.hwnd, json::parse(chunk)));
  }
  EXPECT_TRUE(sync.applied);
  EXPECT_EQ(GetClipboardOwner(), main_window.hwnd);
  EXPECT_TRUE(send().empty());
  EXPECT_EQ(send(true), std::vector<std::string>{"상담원이 보낸 글"});
  ui::copy_text_to_clipboard(other.hwnd, "다음 글");
  EXPECT_EQ(send(), std::vector<std::string>{"다음 글"});
}

TEST_F(SystemClipboardTest, AFileListAndTextOverTheLimitAreNotSent) {
  reset_text_clipboard_sync(sync, system);
  test::put_file_list(other.hwnd, {L"C:\\windows\\win.ini"});
  EXPECT_TRUE(send().empty());
  EXPECT_EQ(sync.seq, system.sequence_number());
  try {
    send(true);
    ADD_FAILURE() << "a file list is no text to paste";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "붙여넣을 텍스트가 없거나 1 MiB를 초과했습니다.");
  }
  const std::string limit(kMaxTextBytes, 'a');
  ui::copy_text_to_clipboard(other.hwnd, limit);
  EXPECT_EQ(send(), std::vector<std::string>{limit});
  ui::copy_text_to_clipboard(other.hwnd, limit + "b");
  EXPECT_TRUE(send().empty());
  EXPECT_EQ(sync.seq, system.sequence_number());
}

TEST_F(SystemClipboardTest, AClipboardHeldElsewhereIsTriedAgainLater) {
  reset_text_clipboard_sync(sync, system);
  ui::copy_text_to_clipboard(other.hwnd, "기다린 글");
  ASSERT_TRUE(OpenClipboard(other.hwnd));
  try {
    send();
    ADD_FAILURE() << "the clipboard was held";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "클립보드 사용 중");
  }
  // The write fails as well, four times, and says so.
  try {
    runtime.block_on(set_clipboard_text_retry(system, main_window.hwnd, "x"));
    ADD_FAILURE() << "the clipboard was held";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "클립보드를 열 수 없습니다.");
  }
  CloseClipboard();
  EXPECT_EQ(send(), std::vector<std::string>{"기다린 글"});
}

TEST_F(SystemClipboardTest, TheForegroundTestHonoursTheLocalInputMark) {
  ShowWindow(main_window.hwnd, SW_SHOW);
  SetForegroundWindow(main_window.hwnd);
  ASSERT_EQ(GetForegroundWindow(), main_window.hwnd);
  EXPECT_TRUE(foreground_is_own_input_window());
  SetPropW(main_window.hwnd, L"Quillbeam.LocalInput", main_window.hwnd);
  EXPECT_FALSE(foreground_is_own_input_window());
  RemovePropW(main_window.hwnd, L"Quillbeam.LocalInput");
  EXPECT_TRUE(foreground_is_own_input_window());
  EXPECT_TRUE(viewer_is_active_context([] { return false; }));
}

// With the keyboard elsewhere (here: the viewer's own text fields), the viewer is the active
// context only while an Explorer window is in front and this program's viewer is the first of
// its windows below it.
TEST_F(SystemClipboardTest, TheViewerBelowAnExplorerWindowIsTheActiveContext) {
  Window viewer{L"Quillbeam.Viewer"};
  SetWindowTextW(viewer.hwnd, L"Quillbeam · 지원하기");
  ShowWindow(viewer.hwnd, SW_SHOW);
  SetForegroundWindow(viewer.hwnd);
  ASSERT_EQ(GetForegroundWindow(), viewer.hwnd);
  SetPropW(viewer.hwnd, L"Quillbeam.LocalInput", viewer.hwnd);
  int asked = 0;
  EXPECT_FALSE(viewer_is_active_context([&] {
    ++asked;
    return false;
  }));
  EXPECT_TRUE(viewer_is_active_context([&] {
    ++asked;
    return true;
  }));
  EXPECT_EQ(asked, 2);
  // Another title is not the program's viewer.
  SetWindowTextW(viewer.hwnd, L"Viewer");
  ShowWindow(main_window.hwnd, SW_HIDE);
  EXPECT_FALSE(viewer_is_active_context([] { return true; }));
  RemovePropW(viewer.hwnd, L"Quillbeam.LocalInput");
}

}  // namespace
}  // namespace qb::clipboard
