// The console-session worker on the real desktop under Wine + Xvfb: the capture through GetDIBits,
// the input desktop it follows, and the whole worker in a process of its own over a real worker
// pipe, whose frames show a window of this process and whose input reaches it. (Wine has one
// desktop and no switch, so switches are tested natively.)
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../profile/child_process_win.h"
#include "../screen/solid_window_win.h"
#include "base/error.h"
#include "console/console_client.h"
#include "console/console_protocol.h"
#include "console/desktop_pipe_win.h"
#include "console/pipe_message.h"
#include "console/worker/desktop_source_win.h"
#include "console/worker/worker_screen.h"
#include "pipe_test_support.h"
#include "screen/input_injection.h"
#include "screen/monitors.h"

namespace qb::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using screen::Monitor;

// Pixel values as the DIB holds them (bytes B, G, R, X).
constexpr std::uint32_t kViolet = 0x007020C0;
constexpr std::uint32_t kTeal = 0x00208080;
constexpr DWORD kGuardMs = 60'000;

// ---- The worker process: the worker's loop on its own desktop guard, without the service
// check (the test is no service). Ends with 0 when the test closed the pipe. ----

int run_worker(const std::vector<std::string>& args) {
  asio::io_context io(1);
  std::exception_ptr failed;
  asio::co_spawn(
      io,
      [](std::string name) -> Task<> {
        const auto pipe = open_pipe_client(co_await asio::this_coro::executor, name);
        InputDesktopGuard guard;
        co_await serve_desktop_worker(*pipe, guard);
      }(args.at(0)),
      [&failed](std::exception_ptr e) { failed = e; });
  io.run();
  try {
    if (failed) std::rethrow_exception(failed);
  } catch (const Error& e) {
    if (e.message() == kUnexpectedEof) return 0;
    std::fprintf(stderr, "worker: %s\n", e.full().c_str());
  }
  return 1;
}

const bool g_helper = test::run_helper_role_if_asked({{"desktop-worker", run_worker}});

// ---- The test side. ----

using test::colorref;
using test::pump_messages;
using test::SolidWindow;

// Handles this thread's messages until `done` holds; false when it did not within the guard time.
template <typename Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
  for (;;) {
    pump_messages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

// The screen shows each colour at its point (the display server gets a window's pixels some
// time after its paint).
bool screen_shows(const std::vector<std::pair<POINT, std::uint32_t>>& expected) {
  return pump_until([&] {
    HDC screen = GetDC(nullptr);
    bool shown = true;
    for (const auto& [point, pixel] : expected) shown = shown && GetPixel(screen, point.x, point.y) == colorref(pixel);
    ReleaseDC(nullptr, screen);
    return shown;
  });
}

Monitor primary_monitor() {
  for (const Monitor& m : screen::list_monitors(false))
    if (m.primary) return m;
  throw Error("no primary monitor");
}

std::size_t count_other_than(std::span<const std::uint32_t> pixels, std::uint32_t pixel) {
  std::size_t other = 0;
  for (const std::uint32_t p : pixels) other += (p & 0x00FFFFFF) != pixel;
  return other;
}

class DesktopWorkerWinTest : public ::testing::Test {
 protected:
  void SetUp() override { monitor_ = primary_monitor(); }

  // A window of one colour over the whole primary monitor, once the screen shows it; none when
  // it never did.
  std::unique_ptr<SolidWindow> cover_monitor(std::uint32_t pixel) {
    auto window = std::make_unique<SolidWindow>(
        RECT{monitor_.left, monitor_.top, monitor_.left + monitor_.width, monitor_.top + monitor_.height}, pixel);
    if (!screen_shows({{POINT{monitor_.left, monitor_.top}, pixel},
                       {POINT{monitor_.left + monitor_.width - 1, monitor_.top + monitor_.height - 1}, pixel}})) {
      return nullptr;
    }
    return window;
  }

  // A worker pipe on `rt` and a worker process started on it.
  static std::pair<std::unique_ptr<DesktopPipe>, test::ChildProcess> start_worker(Runtime& rt, const std::string& tag) {
    const std::string name = std::string(kWorkerPipePrefix) + tag + std::to_string(GetCurrentProcessId());
    auto server = create_pipe_server(rt.executor(), name, false);
    return {std::move(server), test::ChildProcess::start_helper("desktop-worker", {name})};
  }

  Monitor monitor_;
};

TEST_F(DesktopWorkerWinTest, TheCaptureScalesTheMonitorIntoTheOutputSize) {
  const int half = monitor_.height / 2;
  const SolidWindow top(RECT{monitor_.left, monitor_.top, monitor_.left + monitor_.width, monitor_.top + half}, kViolet);
  const SolidWindow bottom(
      RECT{monitor_.left, monitor_.top + half, monitor_.left + monitor_.width, monitor_.top + monitor_.height}, kTeal);
  ASSERT_TRUE(screen_shows({{POINT{monitor_.left, monitor_.top + half - 1}, kViolet},
                            {POINT{monitor_.left + monitor_.width - 1, monitor_.top + half}, kTeal}}));

  // The monitor's own size when it fits, and a smaller picture of the same monitor.
  for (const ConsoleSize size : {fit_console_size(monitor_.width, monitor_.height), ConsoleSize{320, 180}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::vector<std::uint32_t> pixels(size.width * size.height, 0xFFFFFFFF);
    capture_console_picture(monitor_, size, pixels);
    const std::size_t rows = size.height / 2;
    // The rows next to the border may mix both colours when halftone scaling.
    const std::span<const std::uint32_t> all(pixels);
    EXPECT_EQ(count_other_than(all.first((rows - 1) * size.width), kViolet), 0u);
    EXPECT_EQ(count_other_than(all.last((size.height - rows - 1) * size.width), kTeal), 0u);
  }
}

TEST_F(DesktopWorkerWinTest, TheGuardAttachesToTheInputDesktopOnceAndGoesBack) {
  // A thread of its own: a thread that owns windows cannot change its desktop.
  std::thread([] {
    const HDESK starting = GetThreadDesktop(GetCurrentThreadId());
    {
      InputDesktopGuard guard;
      EXPECT_TRUE(guard.follow_input_desktop());
      EXPECT_EQ(guard.name(), std::u16string(u"Default") + u'\0');
      EXPECT_FALSE(guard.follow_input_desktop());
      EXPECT_NE(GetThreadDesktop(GetCurrentThreadId()), nullptr);
    }
    EXPECT_EQ(GetThreadDesktop(GetCurrentThreadId()), starting);
  }).join();
}

TEST_F(DesktopWorkerWinTest, AWorkerProcessServesFramesAndInputOverARealPipe) {
  const auto covered = cover_monitor(kViolet);
  ASSERT_TRUE(covered);
  SolidWindow& target = *covered;
  const ConsoleSize size = fit_console_size(monitor_.width, monitor_.height);

  Runtime rt(2);
  auto [server, worker] = start_worker(rt, "worker-test-");

  rt.block_on([](DesktopPipe& pipe, ConsoleSize size) -> Task<> {
    co_await wait_for_pipe_client(pipe);
    const ConsoleExchange frame = co_await exchange_console_request(pipe, Request::capture());
    EXPECT_EQ(frame.reply, (Reply{size.width, size.height, 1, size.width * size.height}));
    EXPECT_EQ(count_other_than(frame.pixels, kViolet), 0u);

    // Only the click of the current generation is applied.
    const json stale{{"type", "click"}, {"x", 0.25}, {"y", 0.25}};
    const json current{{"type", "click"}, {"x", 0.5}, {"y", 0.5}};
    for (const auto& [generation, action] : {std::pair{std::uint64_t{0}, stale}, std::pair{std::uint64_t{1}, current}}) {
      const ConsoleExchange answer = co_await exchange_console_request(pipe, Request::input(generation, action));
      EXPECT_EQ(answer.reply, (Reply{size.width, size.height, 1, 0}));
      EXPECT_TRUE(answer.pixels.empty());
    }
  }(*server, size));

  ASSERT_TRUE(pump_until([&] { return !target.presses().empty(); })) << "the click never arrived";
  const auto centre = screen::normalized_to_pixel(0.5, 0.5, monitor_.width, monitor_.height);
  ASSERT_TRUE(centre);
  EXPECT_EQ(target.presses().front().x, centre->x);
  EXPECT_EQ(target.presses().front().y, centre->y);
  EXPECT_EQ(target.presses().size(), 1u);

  // The service closing its end ends the worker.
  server.reset();
  ASSERT_TRUE(worker.wait(kGuardMs));
  EXPECT_EQ(worker.exit_code(), 0u);
}

// The host's side as it runs: the console client on the pipe to a worker process publishes live
// frames of the screen, forwards queued input, and leaves the cleared value when the worker goes.
TEST_F(DesktopWorkerWinTest, TheConsoleClientShowsAWorkersFramesAndForwardsItsInput) {
  const auto covered = cover_monitor(kTeal);
  ASSERT_TRUE(covered);
  SolidWindow& target = *covered;
  const ConsoleSize size = fit_console_size(monitor_.width, monitor_.height);

  Runtime rt(2);
  auto [server, worker] = start_worker(rt, "client-test-");
  rt.block_on([](DesktopPipe& pipe) -> Task<> { co_await wait_for_pipe_client(pipe); }(*server));

  auto [frame_tx, frames] = make_watch(ConsoleFrame{});
  auto [inputs, input_rx] = make_console_input_queue();
  TaskHandle client =
      spawn_task(rt.executor(), run_console_client(std::move(server), std::move(frame_tx), std::move(input_rx)));

  ASSERT_EQ(frames.changed_blocking(std::chrono::milliseconds(kGuardMs)), std::optional<bool>(true));
  const ConsoleFrame frame = frames.get();
  EXPECT_TRUE(frame.live);
  EXPECT_EQ(frame.generation, 1u);
  EXPECT_EQ(frame.width, size.width);
  EXPECT_EQ(frame.height, size.height);
  ASSERT_NE(frame.pixels, nullptr);
  EXPECT_EQ(count_other_than(*frame.pixels, kTeal), 0u);
  EXPECT_EQ(console_display_descriptor(frames).id, "CONSOLE-1");

  auto [done, done_rx] = make_console_completion();
  offer_console_input(inputs, ConsoleInput{std::move(done), Request::input(1, json{{"type", "click"}, {"x", 0.5}, {"y", 0.5}})});
  ASSERT_TRUE(done_rx.recv_blocking().has_value()) << "the input's exchange did not succeed";
  ASSERT_TRUE(pump_until([&] { return !target.presses().empty(); })) << "the click never arrived";
  const auto centre = screen::normalized_to_pixel(0.5, 0.5, monitor_.width, monitor_.height);
  ASSERT_TRUE(centre);
  EXPECT_EQ(target.presses().front().x, centre->x);
  EXPECT_EQ(target.presses().front().y, centre->y);

  // The worker process going away ends the client at its next exchange.
  worker.kill();
  for (;;) {
    const ConsoleFrame now = frames.get();
    if (!now.live) {
      EXPECT_EQ(now.pixels, nullptr);
      EXPECT_EQ(now.generation, 0u);
      break;
    }
    ASSERT_TRUE(frames.changed_blocking(std::chrono::milliseconds(kGuardMs)).has_value());
  }
  EXPECT_EQ(failure([&] { offer_console_input(inputs, ConsoleInput{std::nullopt, Request::input(1, json{})}); }),
            kConsoleLinkClosed);
  rt.block_on(client.join());
}

}  // namespace
}  // namespace qb::console
