#include <windows.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../profile/child_process_win.h"
#include "base/wide_string.h"
#include "screen/held_buttons.h"
#include "screen/input_injection.h"
#include "screen/input_injection_win.h"
#include "screen/monitors.h"
#include "support/test_window_win.h"

namespace qb::screen {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// Where the target process puts its windows (virtual-screen pixels, on the primary monitor).
constexpr RECT kTargetArea{200, 150, 600, 450};
constexpr RECT kConsoleArea{700, 150, 1000, 450};
constexpr RECT kOwnArea{200, 550, 400, 700};
constexpr UINT kMakeForeground = WM_APP + 1;
constexpr UINT kSync = WM_APP + 2;

// ---- The target process: windows of another process that write down what they receive. ----

HANDLE g_report = INVALID_HANDLE_VALUE;
HWND g_console = nullptr;

void report(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  if (!WriteFile(g_report, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) PostQuitMessage(1);
}

std::string hex(WPARAM value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

LRESULT CALLBACK target_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const std::string who = window == g_console ? "console " : "";
  const std::string at = " " + std::to_string(GET_X_LPARAM(lparam)) + " " + std::to_string(GET_Y_LPARAM(lparam));
  switch (message) {
    case WM_MOUSEMOVE: report(who + "move" + at + ((wparam & MK_LBUTTON) ? " held" : "")); return 0;
    case WM_LBUTTONDOWN: report(who + "ldown" + at); return 0;
    case WM_LBUTTONUP: report(who + "lup" + at); return 0;
    case WM_RBUTTONDOWN: report(who + "rdown" + at); return 0;
    case WM_RBUTTONUP: report(who + "rup" + at); return 0;
    case WM_MOUSEWHEEL: report(who + "wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(wparam))); return 0;
    case WM_KEYDOWN: report(who + "keydown " + hex(wparam)); return 0;
    case WM_KEYUP: report(who + "keyup " + hex(wparam)); return 0;
    case WM_CHAR: report(who + "char " + hex(wparam)); return 0;
    case kMakeForeground: {
      HWND wanted = reinterpret_cast<HWND>(wparam);
      SetForegroundWindow(wanted);
      SetFocus(wanted);
      report(std::string("foreground ") + (GetForegroundWindow() == wanted ? "yes" : "no"));
      return 0;
    }
    case kSync:
      // Wine hands the X events already delivered (the pointer's crossings among them) to the
      // system in its wait; a wait that returns at once does that before the answer.
      MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
      report("synced");
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND make_window(const wchar_t* class_name, const RECT& area) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = target_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = class_name;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(WS_EX_TOPMOST, class_name, L"", WS_POPUP | WS_VISIBLE, area.left, area.top,
                                area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) throw std::runtime_error("CreateWindowExW failed");
  return window;
}

// args: the report pipe. Runs until the pipe is gone.
int run_input_target(const std::vector<std::string>& args) {
  g_report = CreateFileW(widen(args.at(0)).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (g_report == INVALID_HANDLE_VALUE) return 2;
  HWND target = make_window(L"QbInputTarget", kTargetArea);
  g_console = make_window(L"ConsoleWindowClass", kConsoleArea);
  HWND inner = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, g_console, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  SetForegroundWindow(target);
  SetFocus(target);
  report("ready " + std::to_string(reinterpret_cast<std::uintptr_t>(target)) + " " +
         std::to_string(reinterpret_cast<std::uintptr_t>(g_console)) + " " +
         std::to_string(reinterpret_cast<std::uintptr_t>(inner)));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

const bool g_helper = test::run_helper_role_if_asked({{"input-target", run_input_target}});

// ---- The test side. ----

// The target process and the lines it reports, read as they come.
class InputTarget {
 public:
  InputTarget() : name_("\\\\.\\pipe\\qb-input-target-" + std::to_string(GetCurrentProcessId())) {
    pipe_ = CreateNamedPipeW(widen(name_).c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                             4096, 4096, 0, nullptr);
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE || event_ == nullptr) throw std::runtime_error("report pipe not created");
    child_.emplace(test::ChildProcess::start_helper("input-target", {name_}));
    OVERLAPPED connect{};
    connect.hEvent = event_;
    if (!ConnectNamedPipe(pipe_, &connect)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event_, kGuardMs) != WAIT_OBJECT_0) throw std::runtime_error("target never connected");
      } else if (error != ERROR_PIPE_CONNECTED) {
        throw std::runtime_error("ConnectNamedPipe failed");
      }
    }
    unsigned long long target = 0, console = 0, inner = 0;
    const std::string ready = next_line();
    if (std::sscanf(ready.c_str(), "ready %llu %llu %llu", &target, &console, &inner) != 3) {
      throw std::runtime_error("target not ready: " + ready);
    }
    window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(target));
    console_window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(console));
    console_inner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(inner));
  }
  ~InputTarget() {
    child_.reset();
    CloseHandle(pipe_);
    CloseHandle(event_);
  }

  // The next reported line but pointer moves; "<no report>" when none comes within the guard or
  // the pipe ends.
  std::string next_line() {
    if (!pending_.empty()) {
      std::string line = std::move(pending_.front());
      pending_.erase(pending_.begin());
      return line;
    }
    for (;;) {
      std::string line = next_report();
      if (!line.starts_with("move ")) return line;
    }
  }

  // Waits until the target has seen the pointer arrive at this client position and gives that
  // report ("move X Y", " held" added while the left button is down).
  std::string wait_moved(int x, int y) {
    const std::string wanted = "move " + std::to_string(x) + " " + std::to_string(y);
    for (;;) {
      std::string report = next_report();
      if (report == wanted || report == wanted + " held" || report == "<no report>") return report;
      if (!report.starts_with("move ")) pending_.push_back(std::move(report));
    }
  }

  // The next reported line of any kind.
  std::string next_report() {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[512];
      OVERLAPPED read{};
      read.hEvent = event_;
      ResetEvent(event_);
      DWORD got = 0;
      if (!ReadFile(pipe_, chunk, sizeof chunk, nullptr, &read)) {
        if (GetLastError() != ERROR_IO_PENDING) return "<no report>";
        if (WaitForSingleObject(event_, kGuardMs) != WAIT_OBJECT_0) {
          CancelIo(pipe_);
          GetOverlappedResult(pipe_, &read, &got, TRUE);
          return "<no report>";
        }
      }
      if (!GetOverlappedResult(pipe_, &read, &got, TRUE) || got == 0) return "<no report>";
      buffer_.append(chunk, got);
    }
  }

  // Lines up to and including the `count`-th that starts with `last`.
  Lines lines_until(const std::string& last, int count = 1) {
    Lines lines;
    while (count > 0) {
      lines.push_back(next_line());
      if (lines.back() == "<no report>") break;
      if (lines.back().starts_with(last)) --count;
    }
    return lines;
  }

  // Returns once the target has handed Wine's pending X events to the system (see settle).
  bool sync() {
    PostMessageW(window, kSync, 0, 0);
    for (;;) {
      std::string report = next_report();
      if (report == "synced") return true;
      if (report == "<no report>") return false;
      if (!report.starts_with("move ")) pending_.push_back(std::move(report));
    }
  }

  // Makes `w` the foreground window, from inside the target process.
  bool make_foreground(HWND w) {
    PostMessageW(window, kMakeForeground, reinterpret_cast<WPARAM>(w), 0);
    return next_line() == "foreground yes";
  }

  HWND window = nullptr;
  HWND console_window = nullptr;
  HWND console_inner = nullptr;

 private:
  static constexpr DWORD kGuardMs = 20000;  // only against a hang: every wait ends with an event first
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  std::optional<test::ChildProcess> child_;
  std::string buffer_;
  Lines pending_;  // lines read while waiting for a move
};

// A window of this process, which remote input must never reach.
class OwnWindow {
 public:
  OwnWindow() {
    static const ATOM window_class = qb::test::register_window_class(L"QbOwnInputWindow");
    window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, MAKEINTATOM(window_class), L"", WS_POPUP,
                             kOwnArea.left, kOwnArea.top, kOwnArea.right - kOwnArea.left,
                             kOwnArea.bottom - kOwnArea.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNOACTIVATE);
  }
  ~OwnWindow() { DestroyWindow(window); }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND window = nullptr;
};

class InputInjectionWinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    monitor_ = new Monitor(list_monitors(false).at(0));
    target_ = new InputTarget();
    // The cursor starts inside the target at a spot no test uses, so that every placement after
    // it is a move the target reports.
    POINT now{};
    GetCursorPos(&now);
    cursor_ = now.x == 590 && now.y == 440 ? POINT{591, 441} : POINT{590, 440};
    SetCursorPos(cursor_.x, cursor_.y);
    ASSERT_TRUE(target_->wait_moved(cursor_.x - kTargetArea.left, cursor_.y - kTargetArea.top).starts_with("move"));
    ASSERT_TRUE(target_->sync());
  }
  static void TearDownTestSuite() {
    delete target_;
    delete monitor_;
  }
  void SetUp() override {
    held_buttons().store(0);
    ASSERT_TRUE(target_->make_foreground(target_->window));
  }
  void TearDown() override { release_held_buttons(false); }

  // An event aimed at a virtual-screen pixel of the primary monitor.
  static json at(const char* type, int x, int y) {
    return json{{"type", type},
                {"x", (x - monitor_->left) / double(monitor_->width - 1)},
                {"y", (y - monitor_->top) / double(monitor_->height - 1)},
                {"epoch", 1},
                {"frame", 1}};
  }
  // Applies an event, then lets its cursor placement settle (see settle).
  static std::optional<json> apply(const json& event) {
    std::optional<json> reply = apply_input_event(event, false, *monitor_);
    if (event.contains("x")) settle(event);
    return reply;
  }

  // When the event put the cursor somewhere new inside the target, waits until the target has
  // seen it there and has handled the X events of the placement. Wine's SetCursorPos grabs and
  // releases the pointer around its warp, and the process under the pointer turns the crossing
  // event of the release into a pointer move of its own: handled late, after the next placement,
  // it would put the cursor back here. (On Windows SetCursorPos has no such echo.)
  static void settle(const json& event) {
    const std::optional<Pixel> p = normalized_to_pixel(event["x"].get<double>(), event["y"].get<double>(),
                                                       monitor_->width, monitor_->height);
    if (!p) return;
    const POINT placed{p->x + monitor_->left, p->y + monitor_->top};
    if (!PtInRect(&kTargetArea, placed) || (placed.x == cursor_.x && placed.y == cursor_.y)) return;
    cursor_ = placed;
    last_move_ = target_->wait_moved(placed.x - kTargetArea.left, placed.y - kTargetArea.top);
    EXPECT_TRUE(last_move_.starts_with("move")) << event.dump();
    EXPECT_TRUE(target_->sync());
  }

  static json applied(int x, int y) { return applied_reply(Pixel{x, y}); }

  static Monitor* monitor_;
  static InputTarget* target_;
  static POINT cursor_;           // where the tests last placed the cursor
  static std::string last_move_;  // the target's report of that placement
};

Monitor* InputInjectionWinTest::monitor_ = nullptr;
InputTarget* InputInjectionWinTest::target_ = nullptr;
POINT InputInjectionWinTest::cursor_{};
std::string InputInjectionWinTest::last_move_;

TEST_F(InputInjectionWinTest, ClicksArriveAtTheirClientCoordinates) {
  EXPECT_EQ(apply(at("click", 250, 200)), applied(250, 200));
  EXPECT_EQ(target_->lines_until("lup"), (Lines{"ldown 50 50", "lup 50 50"}));
  json right = at("click", 599, 449);
  right["button"] = "right";
  EXPECT_EQ(apply(right), applied(599, 449));
  EXPECT_EQ(target_->lines_until("rup"), (Lines{"rdown 399 299", "rup 399 299"}));
}

TEST_F(InputInjectionWinTest, DownDragUpHoldsTheButtonUntilUp) {
  EXPECT_EQ(apply(at("down", 210, 160)), applied(210, 160));
  EXPECT_EQ(target_->next_line(), "ldown 10 10");
  EXPECT_EQ(held_buttons().load(), kLeftUp);
  EXPECT_EQ(apply(at("drag", 400, 300)), applied(400, 300));
  EXPECT_EQ(last_move_, "move 200 150 held");
  EXPECT_EQ(apply(json{{"type", "up"}, {"epoch", 1}}), released_reply());
  EXPECT_EQ(target_->next_line(), "lup 200 150");
  EXPECT_EQ(held_buttons().load(), 0u);
}

TEST_F(InputInjectionWinTest, WheelArrivesWithItsDelta) {
  json wheel = at("wheel", 300, 300);
  wheel["delta"] = -240;
  EXPECT_EQ(apply(wheel), applied(300, 300));
  EXPECT_EQ(target_->next_line(), "wheel -240");
  wheel["delta"] = 5000;
  EXPECT_EQ(apply(wheel), applied(300, 300));
  EXPECT_EQ(target_->next_line(), "wheel 1200");
}

TEST_F(InputInjectionWinTest, KeysAndChordsArriveAsKeyMessages) {
  EXPECT_EQ(apply(json{{"type", "key"}, {"key", "Enter"}}), std::nullopt);
  EXPECT_EQ(target_->lines_until("keyup"), (Lines{"keydown 0xD", "char 0xD", "keyup 0xD"}));
  EXPECT_EQ(apply(json{{"type", "key"}, {"key", "ArrowLeft"}}), std::nullopt);
  EXPECT_EQ(target_->lines_until("keyup"), (Lines{"keydown 0x25", "keyup 0x25"}));
  EXPECT_EQ(apply(json{{"type", "chord"}, {"key", "a"}, {"ctrl", true}}), applied_reply("a"));
  EXPECT_EQ(target_->lines_until("keyup 0x11"),
            (Lines{"keydown 0x11", "keydown 0x41", "char 0x1", "keyup 0x41", "keyup 0x11"}));
}

// The characters a text event types, whatever key messages carry them.
Lines characters(const Lines& lines) {
  Lines chars;
  for (const std::string& line : lines) {
    if (line.starts_with("char ") || line.starts_with("<")) chars.push_back(line);
  }
  return chars;
}

TEST_F(InputInjectionWinTest, TextTypesKoreanAndSurrogatePairs) {
  EXPECT_EQ(apply(json{{"type", "text"}, {"text", "한"}}), std::nullopt);
  EXPECT_EQ(characters(target_->lines_until("keyup")), (Lines{"char 0xD55C"}));
  EXPECT_EQ(apply(json{{"type", "text"}, {"text", "😀"}}), std::nullopt);
  EXPECT_EQ(characters(target_->lines_until("keyup", 2)), (Lines{"char 0xD83D", "char 0xDE00"}));
}

TEST_F(InputInjectionWinTest, ProtectedTargets) {
  OwnWindow own;
  EXPECT_FALSE(is_protected_target(nullptr));
  EXPECT_FALSE(is_protected_target(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7654321))));
  EXPECT_FALSE(is_protected_target(target_->window));
  EXPECT_TRUE(is_protected_target(target_->console_window));
  EXPECT_TRUE(is_protected_target(target_->console_inner)) << "judged by its top-level window";
  EXPECT_TRUE(is_protected_target(own.window)) << "a window of this process";
}

// Each refusal is shown by the next allowed input being the first thing the target reports.
TEST_F(InputInjectionWinTest, ProtectedWindowsGetNoInput) {
  OwnWindow own;
  EXPECT_EQ(apply(at("click", 800, 300)), std::nullopt) << "a console window";
  EXPECT_EQ(apply(at("click", 300, 600)), std::nullopt) << "a window of this process";
  EXPECT_EQ(apply(at("click", 250, 200)), applied(250, 200));
  EXPECT_EQ(target_->lines_until("lup"), (Lines{"ldown 50 50", "lup 50 50"}));

  EXPECT_EQ(apply(at("down", 250, 200)), applied(250, 200));
  EXPECT_EQ(target_->next_line(), "ldown 50 50");
  EXPECT_EQ(apply(at("drag", 800, 300)), std::nullopt);
  EXPECT_EQ(target_->next_line(), "lup 50 50") << "the held button is let go where it was pressed";
  EXPECT_EQ(held_buttons().load(), 0u);

  ASSERT_TRUE(target_->make_foreground(target_->console_window));
  EXPECT_EQ(apply(json{{"type", "key"}, {"key", "Enter"}}), std::nullopt);
  EXPECT_EQ(apply(json{{"type", "chord"}, {"key", "v"}, {"ctrl", true}}), std::nullopt);
  EXPECT_EQ(apply(json{{"type", "text"}, {"text", "a"}}), std::nullopt);
  ASSERT_TRUE(target_->make_foreground(target_->window));
  EXPECT_EQ(apply(json{{"type", "key"}, {"key", "Escape"}}), std::nullopt);
  EXPECT_EQ(target_->lines_until("keyup"), (Lines{"keydown 0x1B", "char 0x1B", "keyup 0x1B"}));
}

}  // namespace
}  // namespace qb::screen
