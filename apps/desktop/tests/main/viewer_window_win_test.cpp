// The viewer window under Wine: real frames from the host's display encoder decoded and shown
// between the tool strip and the side panel (read back from the screen), the menus and the close
// box driven like a user would, and a stream restart that keeps the window.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "base/wide_string.h"
#include "main/viewer_thread_win.h"
#include "screen/display_encoder.h"
#include "viewer/viewer_window_win.h"
#include "support/test_window_win.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLeft = 0x00E03030;
constexpr std::uint32_t kRight = 0x0030B060;
constexpr std::uint64_t kBitrate = 2'000'000;
// A guard against a viewer that never gets there, not a measure of speed.
constexpr auto kGuard = 30s;

// The host's side: its display encoder making frames of a two-coloured 640 x 360 screen.
struct HostStream {
  std::unique_ptr<screen::DisplayEncoder> encoder =
      screen::new_display_encoder(screen::Monitor{"DISPLAY1", 640, 360, 0, 0, true}, {1, false, false}, 30, kBitrate,
                                  false);
  std::int64_t ms = 0;

  rtc::ReceivedFrame frame(std::uint32_t left, std::uint32_t right, bool keyframe) {
    const std::uint64_t w = encoder->width, h = encoder->height;
    encoder->frame.resize(w * h);
    for (std::uint64_t i = 0; i < w * h; ++i) encoder->frame[i] = i % w < w / 2 ? left : right;
    ms += 100;
    screen::Packets packets = screen::encode_frame(*encoder, keyframe, false, kBitrate,
                                                   screen::Instant{} + 1000h + std::chrono::milliseconds(ms), false,
                                                   nullptr);
    EXPECT_EQ(packets.size(), 1u);
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(packets.at(0)));
    return rtc::ReceivedFrame{std::move(data), static_cast<std::uint32_t>(ms * 90), 0x5EED, false};
  }
};

nlohmann::json monitors_message() {
  return {{"items", {{{"id", "DISPLAY1"}, {"width", 640}, {"height", 360}, {"primary", true}},
                     {{"id", "DISPLAY2"}, {"width", 1024}, {"height", 768}, {"primary", false}}}},
          {"selected", "DISPLAY1"},
          {"since", 0},
          {"quality", "auto"},
          {"video", {{"width", 640}, {"height", 360}, {"kbps", 2000}, {"fps", 30}}},
          {"type", "monitors"}};
}

// One video stream as the session hands it to the viewer thread.
struct Stream {
  WatchSender<ViewerDisplay> display;
  FrameSender frames;
  ViewerHandover handover;
  std::shared_ptr<rtc::VideoCounters> counters;
};
Stream make_stream(HostStream& host, std::uint32_t left, std::uint32_t right) {
  auto [display_tx, display_rx] = make_watch<ViewerDisplay>(ViewerDisplay{monitors_message(), false, 0});
  auto [frames_tx, frames_rx] = new_frame_queue();
  auto counters = std::make_shared<rtc::VideoCounters>();
  ViewerHandover handover{std::move(display_rx), std::make_shared<FrameReceiver>(std::move(frames_rx)), counters,
                          host.frame(left, right, true)};
  return Stream{std::move(display_tx), std::move(frames_tx), std::move(handover), counters};
}

// The main window's stand-in: records what the viewer posts to it.
struct MainWindow {
  HWND hwnd = nullptr;
  MainWindow() {
    qb::test::register_window_class(L"QbTestMain");
    hwnd = CreateWindowExW(0, L"QbTestMain", L"main", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  ~MainWindow() { DestroyWindow(hwnd); }
  // Waits for a message the viewer posted; false when none came within the guard.
  bool wait_for(UINT message, MSG& got) {
    const auto until = Clock::now() + kGuard;
    while (Clock::now() < until) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 200, QS_ALLPOSTMESSAGE);
      while (PeekMessageW(&got, hwnd, 0, 0, PM_REMOVE)) {
        if (got.message == message) return true;
      }
    }
    return false;
  }
};

// Waits until `condition` holds, re-checking as the viewer paints; false after the guard.
bool eventually(const std::function<bool()>& condition) {
  const auto until = Clock::now() + kGuard;
  while (Clock::now() < until) {
    if (condition()) return true;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return condition();
}

// What the screen shows at a client point of the window: the desktop's pixels, not the window's
// own buffer.
std::uint32_t screen_pixel(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

bool close_to(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 14) return false;
  }
  return true;
}

std::string window_title(HWND window) {
  wchar_t text[256] = {};
  GetWindowTextW(window, text, 256);
  return narrow(text);
}

// The viewer window of the customer called `name`.
HWND find_viewer(const std::string& name) {
  struct Search {
    std::string prefix;
    HWND found = nullptr;
  } search{"Quillbeam · 고객 " + name};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t cls[64] = {};
        GetClassNameW(window, cls, 64);
        if (std::wstring(cls) == L"Quillbeam.Viewer" && window_title(window).starts_with(s.prefix)) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Viewer {
  std::pair<SessionSender, SessionReceiver> session = new_session_queue();
  std::pair<StopSender, StopReceiver> closed = make_stop_signal();
  ViewerHandoverSender handover;
  explicit Viewer(HWND main, const std::string& name = "테스트 고객",
                  std::optional<WatchReceiver<call::SessionSnapshot>> snapshot = std::nullopt)
      : handover(spawn_viewer_thread(name, session.first, closed.first, main, std::move(snapshot))) {}

  // The next entry of the session queue of type E (others are passed over).
  template <typename E>
  std::optional<E> next() {
    while (auto entry = session.second.recv_blocking()) {
      if (auto* wanted = std::get_if<E>(&*entry)) return *wanted;
      if (auto* failed = std::get_if<call::event::ViewerFailed>(&*entry)) ADD_FAILURE() << failed->reason;
    }
    return std::nullopt;
  }
  // The next message for the host.
  std::optional<nlohmann::json> next_request() {
    auto request = next<call::event::ViewerRequest>();
    return request ? std::optional<nlohmann::json>(request->message) : std::nullopt;
  }
};

// Hands the stream to the viewer thread and waits until its picture is shown: the viewer window,
// null when it never came.
HWND show_stream(Viewer& viewer, MainWindow& main, Stream& stream) {
  if (viewer.handover.try_send(std::move(stream.handover)) != SendStatus::Ok) return nullptr;
  MSG shown{};
  if (!main.wait_for(viewer::kMainFirstPictureMessage, shown)) return nullptr;
  return reinterpret_cast<HWND>(shown.lParam);
}

TEST(ViewerWindowTest, ShowsTheHostsFramesBetweenTheStripAndThePanel) {
  MainWindow main;
  Viewer viewer(main.hwnd);
  HostStream host;
  Stream stream = make_stream(host, kLeft, kRight);
  const HWND window = show_stream(viewer, main, stream);
  ASSERT_NE(window, nullptr);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  EXPECT_EQ(std::wstring(name), L"Quillbeam.Viewer");
  // 1280 x 720 as created; the menu bar takes its height from the client area.
  RECT client{};
  GetClientRect(window, &client);
  ASSERT_EQ(client.right, 1280);
  const int middle = client.bottom / 2;
  EXPECT_EQ(window_title(window),
            "Quillbeam · 고객 테스트 고객 · 모니터 1 (주 모니터) · 640×360   |   자동 · 640×360 · 최대 30 FPS · 목표 2.0 Mbps");

  // The strip is 168 px wide and the picture fills the area's width, 1112 px, with bars above
  // and below.
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 168 + 278, middle), kLeft); }))
      << std::hex << screen_pixel(window, 168 + 278, middle);
  EXPECT_TRUE(close_to(screen_pixel(window, 168 + 834, middle), kRight))
      << std::hex << screen_pixel(window, 168 + 834, middle);
  EXPECT_EQ(screen_pixel(window, 3, middle), viewer::kStripColour);
  EXPECT_EQ(screen_pixel(window, 700, 5), 0u) << "the letterbox bar above the picture";

  // The notes button opens the panel (332 px): the picture shrinks to the 780 px between them.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1027, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 1027)));
  EXPECT_TRUE(eventually([&] { return screen_pixel(window, 952, middle) == viewer::kPanelColour; }))
      << std::hex << screen_pixel(window, 952, middle);
  EXPECT_TRUE(eventually([&] { return screen_pixel(window, 700, 20) == 0; }));
  EXPECT_TRUE(close_to(screen_pixel(window, 168 + 195, middle), kLeft));
  EXPECT_TRUE(close_to(screen_pixel(window, 168 + 585, middle), kRight));
  EXPECT_EQ(screen_pixel(window, 3, middle), viewer::kStripColour);

  // The strip follows the host's state.
  EXPECT_EQ(window_title(GetDlgItem(window, 1011)), "자동 · 1080p  ▾");
  EXPECT_EQ(window_title(GetDlgItem(window, 1010)), "모니터 2 보기");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 1010)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window, 1012))) << "control is asked for once the session says so";

  // The monitor button switches to the other of two monitors; the picture waits for the host.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1010, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, 1010)));
  const auto selection = viewer.next<call::event::SelectMonitor>();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->monitor_id, "DISPLAY2");
  EXPECT_TRUE(eventually([&] { return window_title(window) == "Quillbeam · 고객 테스트 고객 · 모니터 전환 중"; }));
  EXPECT_TRUE(eventually([&] { return screen_pixel(window, 168 + 195, middle) == 0; })) << "hidden until confirmed";
  nlohmann::json switched = monitors_message();
  switched["selected"] = "DISPLAY2";
  stream.display.send(ViewerDisplay{switched, false, 0});
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 168 + 195, middle), kLeft); }));
  EXPECT_TRUE(eventually([&] { return window_title(window).find("모니터 2 · 1024×768") != std::string::npos; }))
      << window_title(window);

  // The menu bar: a quality item becomes a message for the host; a zoom item relabels the zoom
  // button.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1003, 0), 0);
  EXPECT_EQ(viewer.next_request(), (nlohmann::json{{"mode", "sharp"}, {"type", "quality"}}));
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1022, 0), 0);
  EXPECT_TRUE(eventually([&] { return window_title(GetDlgItem(window, 1016)) == "125%  ▾"; }));

  // At 200 % the 1280 px wide picture is centred on the 780 px area, its halves meeting in the
  // middle; a middle-button drag to the right pans it only until its left edge reaches the area's.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1024, 0), 0);
  EXPECT_TRUE(eventually([&] { return window_title(GetDlgItem(window, 1016)) == "200%  ▾"; }));
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 168 + 370, middle), kLeft); }));
  EXPECT_TRUE(close_to(screen_pixel(window, 168 + 410, middle), kRight));
  EXPECT_NE(screen_pixel(window, 700, 20), 0u) << "no bars: the picture is higher than the window";
  PostMessageW(window, WM_MBUTTONDOWN, MK_MBUTTON, MAKELPARAM(400, middle));
  PostMessageW(window, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(700, middle));
  PostMessageW(window, WM_MOUSEMOVE, MK_MBUTTON, MAKELPARAM(1000, middle));
  PostMessageW(window, WM_MBUTTONUP, 0, MAKELPARAM(1000, middle));
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 168 + 630, middle), kLeft); }))
      << std::hex << screen_pixel(window, 168 + 630, middle);
  EXPECT_TRUE(close_to(screen_pixel(window, 168 + 30, middle - 100), kLeft)) << "its left edge shows";
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1020, 0), 0);
  EXPECT_TRUE(eventually([&] { return window_title(GetDlgItem(window, 1016)) == "창에 맞추기  ▾"; }));

  // Files dropped on the viewer go to the main window, which sends them to the customer.
  HGLOBAL drop = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + 8 * sizeof(wchar_t));
  ASSERT_NE(drop, nullptr);
  auto* files = static_cast<DROPFILES*>(GlobalLock(drop));
  files->pFiles = sizeof(DROPFILES);
  files->fWide = TRUE;
  wcscpy(reinterpret_cast<wchar_t*>(files + 1), L"C:\\a");
  GlobalUnlock(drop);
  PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  MSG dropped{};
  ASSERT_TRUE(main.wait_for(viewer::kMainDroppedFilesMessage, dropped));
  EXPECT_EQ(reinterpret_cast<HGLOBAL>(dropped.wParam), drop);
  DragFinish(reinterpret_cast<HDROP>(drop));

  // Full screen and back: the monitor's whole rectangle without menu and frame, then the same
  // placement and menu as before.
  RECT before{};
  GetWindowRect(window, &before);
  const HMENU menu = GetMenu(window);
  ASSERT_NE(menu, nullptr);
  const auto press = [&](WORD id) {
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
  };
  press(1025);
  EXPECT_TRUE(eventually([&] {
    RECT r{};
    GetWindowRect(window, &r);
    return r.left == 0 && r.top == 0 && r.right == GetSystemMetrics(SM_CXSCREEN) &&
           r.bottom == GetSystemMetrics(SM_CYSCREEN) && GetMenu(window) == nullptr;
  }));
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_TRUE(eventually([&] { return screen_pixel(window, 3, middle) != viewer::kStripColour; }))
      << "the strip slides away";
  press(1025);
  EXPECT_TRUE(eventually([&] {
    RECT r{};
    GetWindowRect(window, &r);
    return EqualRect(&r, &before) && GetMenu(window) == menu;
  }));
  EXPECT_TRUE(eventually([&] { return screen_pixel(window, 3, middle) == viewer::kStripColour; }));

  // The close box asks; "Yes" stops the connection through the main window.
  PostMessageW(window, WM_CLOSE, 0, 0);
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] {
    box = FindWindowW(L"#32770", widen("지원 종료 확인").c_str());
    return box != nullptr;
  }));
  PostMessageW(box, WM_COMMAND, IDYES, 0);
  MSG stop{};
  ASSERT_TRUE(main.wait_for(viewer::kMainCommandMessage, stop));
  EXPECT_EQ(stop.wParam, 142u);
  EXPECT_TRUE(IsWindow(window)) << "the window closes only when the session ends";
}

TEST(ViewerWindowTest, AStreamRestartKeepsTheWindow) {
  MainWindow main;
  Viewer viewer(main.hwnd);
  HostStream host;
  auto first = std::make_unique<Stream>(make_stream(host, kLeft, kRight));
  const HWND window = show_stream(viewer, main, *first);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 300, 360), kLeft); }));

  // The session drops the stream: the window stays and says it reconnects.
  first.reset();
  EXPECT_TRUE(eventually([&] { return window_title(window) == "Quillbeam · 고객 테스트 고객 · 화면 다시 연결 중"; }))
      << window_title(window);
  HostStream second_host;
  Stream second = make_stream(second_host, kRight, kLeft);
  EXPECT_EQ(show_stream(viewer, main, second), window);
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 300, 360), kRight); }));
  EXPECT_TRUE(close_to(screen_pixel(window, 1100, 360), kLeft));
  EXPECT_NE(GetDlgItem(window, 1014), nullptr) << "the strip is built anew";
}

TEST(ViewerWindowTest, MinimisingStopsDecodingAndRestoringWaitsForAKeyFrame) {
  MainWindow main;
  Viewer viewer(main.hwnd, "최소화 고객");
  HostStream host;
  Stream stream = make_stream(host, kLeft, kRight);
  const HWND window = show_stream(viewer, main, stream);
  ASSERT_NE(window, nullptr);

  ShowWindow(window, SW_MINIMIZE);
  EXPECT_EQ(viewer.next_request(), (nlohmann::json{{"hidden", true}, {"type", "viewer-visibility"}}));
  const std::uint64_t decoded = stream.counters->decoded_frames.load();
  stream.frames.try_send(host.frame(kRight, kRight, false));

  ShowWindow(window, SW_RESTORE);
  EXPECT_EQ(viewer.next_request(), (nlohmann::json{{"hidden", false}, {"type", "viewer-visibility"}}));
  EXPECT_EQ(stream.counters->decoded_frames.load(), decoded) << "frames of a minimised window are not decoded";
  const auto request = viewer.next<call::event::KeyframeRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->media_ssrc, 0x5EEDu);
  // An inter frame cannot be shown after the restore; the next key frame is.
  RECT client{};
  GetClientRect(window, &client);
  const int middle = client.bottom / 2;
  stream.frames.try_send(host.frame(kRight, kLeft, false));
  stream.frames.try_send(host.frame(kRight, kLeft, true));
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 168 + 278, middle), kRight); }))
      << std::hex << screen_pixel(window, 168 + 278, middle);
  EXPECT_EQ(stream.counters->decoded_frames.load(), decoded + 1) << "only the key frame";
}

TEST(ViewerWindowTest, AStreamJoinedBetweenKeyFramesAsksForOneAndShowsIt) {
  MainWindow main;
  Viewer viewer(main.hwnd, "늦은 고객");
  HostStream host;
  Stream stream = make_stream(host, kLeft, kRight);
  // The viewer joins after the host's key frame: its first frame is an inter frame.
  stream.handover.first_frame = host.frame(kLeft, kRight, false);
  ASSERT_EQ(viewer.handover.try_send(std::move(stream.handover)), SendStatus::Ok);
  const auto first = viewer.next<call::event::KeyframeRequest>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->media_ssrc, 0x5EEDu);
  const auto again = viewer.next<call::event::KeyframeRequest>();
  ASSERT_TRUE(again) << "asked again while no key frame comes";
  EXPECT_EQ(stream.counters->decoded_frames.load(), 0u);
  const HWND window = find_viewer("늦은 고객");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window_title(window),
            "Quillbeam · 고객 늦은 고객 · 모니터 1 (주 모니터) · 640×360   |   자동 · 640×360 · 최대 30 FPS · 목표 2.0 Mbps")
      << "the host's state gives the title before any picture";
  stream.frames.try_send(host.frame(kLeft, kRight, true));
  MSG shown{};
  ASSERT_TRUE(main.wait_for(viewer::kMainFirstPictureMessage, shown));
  EXPECT_EQ(reinterpret_cast<HWND>(shown.lParam), window);
  EXPECT_EQ(stream.counters->decoded_frames.load(), 1u);
}

TEST(ViewerWindowTest, TheStripFollowsTheSessionSnapshot) {
  MainWindow main;
  auto [snapshot_tx, snapshot_rx] = make_watch(call::SessionSnapshot{});
  Viewer viewer(main.hwnd, "스냅샷 고객", std::move(snapshot_rx));
  HostStream host;
  Stream stream = make_stream(host, kLeft, kRight);
  const HWND window = show_stream(viewer, main, stream);
  ASSERT_NE(window, nullptr);

  call::SessionSnapshot snapshot;
  call::SnapshotRow row;
  row.id = "host";
  row.input_open = true;
  row.files_open = true;
  snapshot.rows.push_back(row);
  snapshot.relayed = true;
  snapshot.others = {{"op-b", "R&D 상담원"}};
  snapshot.contact_label = std::make_shared<const profile::NoteTarget>(profile::NoteTarget{"s", "a", "x", "사무실 PC"});
  snapshot_tx.send(snapshot);
  EXPECT_TRUE(eventually([&] { return window_title(window) == "Quillbeam · 고객 사무실 PC"; })) << window_title(window);
  EXPECT_EQ(window_title(GetDlgItem(window, 1004)), "연결 진단 · TURN 중계 중");
  EXPECT_EQ(window_title(GetDlgItem(window, 1012)), "제어 요청");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 1012)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window, 139)));

  snapshot.rows[0].has_control = true;
  snapshot_tx.send(snapshot);
  EXPECT_TRUE(eventually([&] { return window_title(GetDlgItem(window, 1012)) == "조작 넘기기"; }));

  // The host's next state gives the full title on the contact's name.
  stream.display.send(ViewerDisplay{monitors_message(), true, 3});
  EXPECT_TRUE(eventually([&] { return window_title(window).starts_with("Quillbeam · 고객 사무실 PC · 모니터 1"); }))
      << window_title(window);
}

TEST(ViewerWindowTest, TheConsoleJoinWindowFitsThePictureAndClosesAtOnce) {
  Viewer viewer(nullptr, "콘솔 고객");
  HostStream host;
  Stream stream = make_stream(host, kLeft, kRight);
  ASSERT_EQ(viewer.handover.try_send(std::move(stream.handover)), SendStatus::Ok);
  HWND window = nullptr;
  ASSERT_TRUE(eventually([&] {
    window = find_viewer("콘솔 고객");
    return window != nullptr;
  }));
  // 960 x 540 as created, less the menu bar: the picture is fitted to the height, centred.
  RECT client{};
  GetClientRect(window, &client);
  EXPECT_EQ(client.right, 960);
  const int middle = client.bottom / 2;
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 300, middle), kLeft); }))
      << std::hex << screen_pixel(window, 300, middle);
  EXPECT_TRUE(close_to(screen_pixel(window, 660, middle), kRight));
  EXPECT_EQ(screen_pixel(window, 3, middle), 0u) << "the bars beside the fitted picture";
  // The host's next frames are shown as they come.
  stream.frames.try_send(host.frame(kRight, kRight, false));
  EXPECT_TRUE(eventually([&] { return close_to(screen_pixel(window, 300, middle), kRight); }));

  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(viewer.closed.second.changed_blocking(kGuard / 1s * 1000ms), std::optional<bool>(true));
  EXPECT_TRUE(viewer.closed.second.get());
}

}  // namespace
}  // namespace qb::main
