// The customer's window as an operator drives it, with the real window calls: a window on its
// own thread (as the main window is) that answers the hit test with a caption band and a minimise
// button, and holds a child button. Also the pointer message the main window receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "call/screen_devices.h"
#include "call/support_window.h"
#include "screen/monitors.h"
#include "support/test_window_win.h"

namespace qb::call {
namespace {

using nlohmann::json;

constexpr int kCaptionHeight = 30;
// In client coordinates, and inside the caption band, so a point here satisfies both tests in the
// window procedure.
constexpr RECT kMinimizeButton{360, 0, 390, kCaptionHeight};
constexpr RECT kChild{150, 150, 230, 180};
// Has to be the message number that post_pointer sends; with another one the procedure would not
// count the pointer.
constexpr UINT kPointerMessage = WM_APP + 3;

// The customer's window, created and pumped on a thread of its own.
class CustomerThread {
 public:
  CustomerThread() {
    // An auto-reset event: each wait uses up the signal, and several changes before a wait merge
    // into one. That is why wait_until rechecks its condition instead of counting signals.
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Windows delivers a window's messages to the thread that created it, so creation and the
    // message loop both run there.
    thread_ = std::thread([this, ready] { run(ready); });
    // `window_` is written on the other thread and may be read once this wait ends.
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (window_ == nullptr) throw Error("test window not created");
  }
  ~CustomerThread() {
    // A window can be destroyed only by its own thread, so it is asked to close. WM_DESTROY then
    // posts the quit message, the loop ends and join() returns. The event is closed last because
    // the procedure may signal it until then.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(changed_);
  }

  HWND window() const { return window_; }
  // Waits until `done` holds, waking whenever the window was moved, sized or sent the pointer.
  template <typename Check>
  bool wait_until(Check done) {
    // The condition is tested before the first wait, since the change may already have happened.
    // One that comes between the test and the wait leaves the event set and is not lost.
    while (!done()) {
      // The ten seconds apply to each wait, not to the whole call. When they run out, the
      // condition gets one last look.
      if (WaitForSingleObject(changed_, 10000) != WAIT_OBJECT_0) return done();
    }
    return true;
  }
  POINT screen(int x, int y) const {
    POINT p{x, y};
    ClientToScreen(window_, &p);
    return p;
  }
  RECT rect() const {
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
  }
  // Written on the window's thread and read on the test's. The counter is raised after both
  // coordinates are stored, so a test that has seen it change can read them.
  std::atomic<INT_PTR> pointer_x{0};
  std::atomic<INT_PTR> pointer_y{0};
  std::atomic<int> pointers{0};

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive while the window is still being created, because run() stores
    // the pointer afterwards; the cases that use it check for that.
    auto* self = reinterpret_cast<CustomerThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_NCHITTEST: {
        // The coordinates are signed 16-bit values. Without the cast to short, a point on a
        // monitor left of or above the primary one would become a large positive number.
        POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        ScreenToClient(hwnd, &p);
        // Tested before the caption, which covers the same pixels and would otherwise hide the
        // button.
        if (PtInRect(&kMinimizeButton, p)) return HTMINBUTTON;
        if (p.y >= 0 && p.y < kCaptionHeight) return HTCAPTION;
        break;
      }
      case WM_WINDOWPOSCHANGED:
      case WM_SIZE:
        if (self != nullptr) SetEvent(self->changed_);
        break;
      case kPointerMessage:
        if (self != nullptr) {
          self->pointer_x = static_cast<INT_PTR>(wparam);
          self->pointer_y = static_cast<INT_PTR>(lparam);
          ++self->pointers;
          SetEvent(self->changed_);
        }
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  void run(HANDLE ready) {
    // Registered once for the process, as each test creates a window of its own and a class name
    // cannot be registered twice.
    static const ATOM window_class = test::register_window_class(L"QbCustomerWindow", proc);
    // Topmost, so that ordinary windows do not cover the tested points, and a plain popup without
    // a frame, so client coordinates equal offsets from the window's corner.
    HWND w = CreateWindowExW(WS_EX_TOPMOST, MAKEINTATOM(window_class), L"", WS_POPUP, 200, 150, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
    if (w != nullptr) {
      SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      CreateWindowExW(0, L"BUTTON", L"확인", WS_CHILD | WS_VISIBLE, kChild.left, kChild.top, kChild.right - kChild.left,
                      kChild.bottom - kChild.top, w, nullptr, GetModuleHandleW(nullptr), nullptr);
      ShowWindow(w, SW_SHOWNOACTIVATE);
      UpdateWindow(w);
    }
    window_ = w;
    // Signalled on failure as well, or the constructor would wait forever; it reads the null
    // `window_` to tell the two apart.
    SetEvent(ready);
    if (w == nullptr) return;
    MSG msg;
    // GetMessageW returns 0 for the quit message and -1 on an error, and both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  HWND window_ = nullptr;
  HANDLE changed_ = nullptr;
  std::thread thread_;
};

struct SupportWindowWinTest : ::testing::Test {
  SupportWindowWinTest() : monitor(screen::list_monitors(false).front()) {}

  // A message at a screen point, as the operator's fractions of the monitor.
  json at(const char* type, POINT p, const char* button = "left") const {
    // The reverse of the handler's conversion: dividing by the size less one makes the last pixel
    // exactly 1. On a monitor 1920 wide starting at 0, pixel 300 becomes 300 / 1919, which scales
    // and rounds back to 300.
    return {{"type", type},
            {"button", button},
            {"x", double(p.x - monitor.left) / (monitor.width - 1)},
            {"y", double(p.y - monitor.top) / (monitor.height - 1)}};
  }
  bool offer(const json& m) {
    return handle_support_window(drag, system_customer_window(), customer.window(), m, monitor, monitor_unchanged);
  }
  RECT work_area() const {
    MONITORINFO info{};
    // GetMonitorInfoW needs the structure's size filled in before the call.
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(customer.window(), MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
  }

  screen::Monitor monitor;
  CustomerThread customer;
  SupportDrag drag;
};

TEST_F(SupportWindowWinTest, CaptionDragMovesTheWindowInsideTheWorkArea) {
  const POINT grip = customer.screen(100, 10);
  ASSERT_TRUE(offer(at("down", grip)));
  EXPECT_EQ(drag, (SupportDrag{true, 100, 10}));
  ASSERT_TRUE(offer(at("drag", POINT{grip.x + 150, grip.y + 120})));
  // The move is asynchronous, hence the wait. The window starts at (200, 150), so the grip is at
  // (300, 160) and the pointer goes to (450, 280); less the grip offset (100, 10), that is (350,
  // 270).
  EXPECT_TRUE(customer.wait_until([&] { return customer.rect().left == 350 && customer.rect().top == 270; }))
      << customer.rect().left << "," << customer.rect().top;
  // Past the bottom right of the screen the window stops at the work area's edges.
  const RECT work = work_area();
  ASSERT_TRUE(offer(at("drag", POINT{monitor.left + monitor.width - 1, monitor.top + monitor.height - 1})));
  EXPECT_TRUE(customer.wait_until(
      [&] { return customer.rect().right == work.right && customer.rect().bottom == work.bottom; }))
      << customer.rect().right << "," << customer.rect().bottom;
  // The next press ends the drag.
  const RECT r = customer.rect();
  // Below the caption band and clear of the child button, so the press is taken without starting a
  // new drag.
  EXPECT_TRUE(offer(at("down", POINT{r.left + 20, r.top + 200})));  // the window's own background
  EXPECT_FALSE(drag.dragging);
  EXPECT_FALSE(offer(at("drag", POINT{r.left + 20, r.top + 200})));
}

TEST_F(SupportWindowWinTest, PressesOnControlsAndRightPressesAreInjected) {
  // The child button is a window of its own, so the point does not belong to the customer's window
  // itself.
  EXPECT_FALSE(offer(at("down", customer.screen(kChild.left + 10, kChild.top + 10))));
  // The same point starts a drag with the left button, so the refusal comes from the button alone.
  EXPECT_FALSE(offer(at("down", customer.screen(100, 10), "right")));
  EXPECT_FALSE(drag.dragging);
  // A point outside the window is another window's.
  const RECT r = customer.rect();
  EXPECT_FALSE(offer(at("down", POINT{r.right + 5, r.bottom + 5})));
}

TEST_F(SupportWindowWinTest, MinimiseButtonAndTheViewersRestore) {
  ASSERT_TRUE(offer(at("down", customer.screen(kMinimizeButton.left + 5, 10))));
  EXPECT_TRUE(customer.wait_until([&] { return IsIconic(customer.window()) != FALSE; }));
  // Minimised, the window takes no press.
  EXPECT_FALSE(offer(at("down", POINT{monitor.left + 1, monitor.top + 1})));
  // Unlike a press, the viewer's request is taken while the window is minimised, since it is the
  // way to bring it back.
  ASSERT_TRUE(offer(json{{"type", "support-window"}, {"minimize", false}}));
  EXPECT_TRUE(customer.wait_until([&] { return IsIconic(customer.window()) == FALSE; }));
  ASSERT_TRUE(offer(json{{"type", "support-window"}, {"minimize", true}}));
  EXPECT_TRUE(customer.wait_until([&] { return IsIconic(customer.window()) != FALSE; }));
}

TEST_F(SupportWindowWinTest, PointerMessageCarriesSignedScreenCoordinates) {
  // A negative x is a point left of the primary monitor; it has to come through the message
  // parameters with its sign intact.
  post_pointer(customer.window(), -960, 540);
  EXPECT_TRUE(customer.wait_until([&] { return customer.pointers == 1; }));
  EXPECT_EQ(customer.pointer_x, -960);
  EXPECT_EQ(customer.pointer_y, 540);
}

}  // namespace
}  // namespace qb::call
