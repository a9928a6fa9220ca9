// The viewer window's input hook and the side panel's local-input hook, fed real window messages
// under Wine: what reaches the capture queue, and what the panel's controls do with the focus and
// Escape.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "viewer/frame_window_win.h"
#include "viewer/input/input_capture_win.h"
#include "viewer/viewer_state.h"

namespace qb::viewer {
namespace {

// Packs both coordinates into the 16-bit halves of an LPARAM, x in the low word, as the mouse
// messages carry them.
LPARAM point(int x, int y) { return MAKELPARAM(x, y); }
// Sets a repeat count of 1 and puts the scan code in bits 16 to 23. The previous-state and
// transition bits stay clear, for key releases too.
LPARAM key_lparam(std::uint8_t scan) { return 1 | (static_cast<LPARAM>(scan) << 16); }

InputEvent at(InputKind kind, int x, int y, bool right = false) {
  InputEvent e{kind, x, y};
  e.right = right;
  return e;
}

// The queue lives outside the fixture, so each test attaches to its own window and resets the
// viewer state first. The destructor's body runs before the window member is destroyed, so the
// hook is taken off a live handle.
struct InputCaptureWinTest : ::testing::Test {
  InputCaptureWinTest() : window("입력", 320, 200) {
    EXPECT_TRUE(attach_viewer_input(window.hwnd()));
    reset_viewer_state();
  }
  ~InputCaptureWinTest() override { detach_viewer_input(window.hwnd()); }
  // Sending to a window of the same thread runs its procedure before returning, so the queue can
  // be checked at once, without pumping.
  LRESULT send(UINT message, WPARAM wparam, LPARAM lparam) { return SendMessageW(window.hwnd(), message, wparam, lparam); }
  std::vector<InputEvent>& queue() { return viewer_input_capture().queue; }

  FrameWindow window;
};

TEST_F(InputCaptureWinTest, MouseMessagesAreQueuedInClientPixels) {
  // Ten moves in a row collapse into the newest one, (9, 9).
  for (int i = 0; i < 10; ++i) send(WM_MOUSEMOVE, 0, point(i, i));
  send(WM_MOUSEMOVE, MK_MBUTTON, point(50, 50));  // the middle button pans the operator's own view
  send(WM_LBUTTONDOWN, MK_LBUTTON, point(20, 30));
  EXPECT_EQ(GetCapture(), window.hwnd());
  send(WM_LBUTTONUP, 0, point(25, 35));
  EXPECT_EQ(GetCapture(), nullptr);
  // A double-click message replaces the second button-down, so it has to be queued as a press.
  send(WM_RBUTTONDBLCLK, MK_RBUTTON, point(5, 6));
  send(WM_RBUTTONUP, 0, point(5, 6));
  // Wheel messages carry screen coordinates, unlike the other mouse messages. The expected event
  // is back at client (30, 40).
  POINT screen{30, 40};
  ClientToScreen(window.hwnd(), &screen);
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), point(screen.x, screen.y));
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120), point(screen.x, screen.y));
  // The two notches before this merge into one event of 120 + 120 = 240. A zero delta adds
  // nothing.
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, 0), point(screen.x, screen.y));
  InputEvent wheel = at(InputKind::wheel, 30, 40);
  wheel.delta = 240;
  // Letting go of the capture is itself an interruption of the input, queued as a reset.
  EXPECT_EQ(queue(), (std::vector<InputEvent>{at(InputKind::move, 9, 9), at(InputKind::press, 20, 30),
                                              at(InputKind::release, 25, 35), InputEvent{},
                                              at(InputKind::press, 5, 6, true), at(InputKind::release, 5, 6, true),
                                              InputEvent{}, wheel}));
  // Losing the focus drops everything queued and leaves a reset.
  send(WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(queue(), std::vector<InputEvent>{InputEvent{}});
  clear_viewer_field();
  EXPECT_TRUE(queue().empty());
}

TEST_F(InputCaptureWinTest, KeysChordsAndSurrogatePairs) {
  send(WM_KEYDOWN, VK_CONTROL, key_lparam(0x1D));
  send(WM_KEYDOWN, 'C', key_lparam(0x2E));
  send(WM_CHAR, 0x03, key_lparam(0x2E));  // the chord's control character
  // Ctrl goes up before C, and neither release is queued. Alt+F3 below is expected without ctrl,
  // so this release must have cleared the modifier.
  send(WM_KEYUP, VK_CONTROL, key_lparam(0x1D));
  send(WM_KEYUP, 'C', key_lparam(0x2E));
  // The two halves wait for each other and become one event: 0x10000 + (0x3D << 10) + 0x203 =
  // 0x1F603.
  send(WM_CHAR, 0xD83D, key_lparam(0));
  send(WM_CHAR, 0xDE03, key_lparam(0));
  send(WM_CHAR, 0xD55C, key_lparam(0));  // 한
  send(WM_SYSKEYDOWN, VK_MENU, key_lparam(0x38));
  send(WM_SYSKEYDOWN, VK_F3, key_lparam(0x3D));
  InputEvent ctrl_c{InputKind::key};
  ctrl_c.vk = 'C';
  ctrl_c.ctrl = true;
  InputEvent smile{InputKind::character};
  smile.code_point = 0x1F603;
  InputEvent han{InputKind::character};
  han.code_point = 0xD55C;
  InputEvent alt_f3{InputKind::key};
  alt_f3.vk = VK_F3;
  alt_f3.alt = true;
  EXPECT_EQ(queue(), (std::vector<InputEvent>{ctrl_c, smile, han, alt_f3}));
}

TEST_F(InputCaptureWinTest, PanelControlsKeepTheKeyboardLocalAndCloseOnEscape) {
  HWND notes = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 20, window.hwnd(),
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(275)), GetModuleHandleW(nullptr), nullptr);
  HWND other = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE, 0, 30, 100, 20, window.hwnd(),
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(139)), GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(notes, nullptr);
  attach_local_input(window.hwnd());
  // Sending the message runs the control's handler without moving the real focus. This button must
  // leave the keyboard with the remote side.
  SendMessageW(other, WM_SETFOCUS, 0, 0);
  EXPECT_FALSE(viewer_state().local_input);
  SendMessageW(notes, WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(viewer_state().local_input);
  EXPECT_EQ(GetPropW(window.hwnd(), L"Quillbeam.LocalInput"), window.hwnd());
  EXPECT_EQ(SendMessageW(notes, WM_KEYDOWN, VK_ESCAPE, key_lparam(0x01)), 0);
  // The choice is read after the window's messages have been pumped. Escape in the notes yields
  // 276, the control the side panel layout puts at the right of the title.
  window.pump();
  EXPECT_EQ(window.take_menu_choice(), std::optional<std::uint16_t>(276));
  // Window properties have to be removed before their window is destroyed.
  RemovePropW(window.hwnd(), L"Quillbeam.LocalInput");
}

}  // namespace
}  // namespace qb::viewer
