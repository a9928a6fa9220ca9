/*
 * Runs the worker's screen logic and its request loop against a fake desktop source and an
 * in-memory pipe, so monitors, desktop switches and capture failures can be scripted. Most tests
 * hand Requests straight to WorkerScreen::serve and compare the Reply, which holds width, height,
 * generation and pixel count, with the input events the fake recorded. The two loop tests go
 * through serve_until_failure instead and compare raw bytes. A worker's first Request begins
 * generation 1, so tests that need a running worker serve a capture first. The set of held buttons
 * is shared by the whole process and outlives each worker.
 */
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console_protocol.h"
#include "console/memory_pipe.h"
#include "console/pipe_message.h"
#include "console/worker/worker_screen.h"
#include "fake_desktop_source.h"
#include "pipe_test_support.h"
#include "screen/held_buttons.h"

namespace qb::console {
namespace {

using nlohmann::json;
using screen::Monitor;

using fake::FakeDesktopSource;
using fake::kSide;
using fake::kTurned;
using fake::kWide;

// Clears the shared set of held buttons on both sides of a test, because a button left in it would
// leak into whichever test runs next.
class DesktopWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { screen::held_buttons() = 0; }
  void TearDown() override { screen::held_buttons() = 0; }
};

// The tighter side sets the scale and results are rounded down to even numbers: 1080x1920 scales
// by 1080/1920 to 607.5 wide, which becomes 606. A side never drops below 2, so 7680x2 keeps
// height 2 although a quarter of it is less than one pixel.
TEST(FitConsoleSize, ScaledDownIntoFullHdEvenAndNeverUp) {
  struct Case {
    std::int32_t width, height;
    ConsoleSize fitted;
  } cases[] = {
      {2560, 1440, {1920, 1080}}, {3840, 1600, {1920, 800}}, {1366, 768, {1366, 768}}, {1025, 769, {1024, 768}},
      {3, 3, {2, 2}},             {3840, 2160, {1920, 1080}}, {1080, 1920, {606, 1080}}, {1920, 1080, {1920, 1080}},
      {7680, 2, {1920, 2}},       {2, 5000, {2, 1080}},       {1921, 1081, {1918, 1080}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_console_size(c.width, c.height), c.fitted) << c.width << "x" << c.height;
  }
}

// Text must be a single code point, however many UTF-8 bytes it takes, and no control character:
// U+0000 to U+001F and U+007F to U+009F are out, while U+00A0 is in. Types match by exact case,
// and a value of the wrong shape gives false instead of throwing. An "up" is false here too, yet
// serve still releases a held button for it.
TEST(WorkerAppliesInput, TheTypesTheWorkerPassesOn) {
  struct Case {
    const char* action;
    bool applied;
  } cases[] = {
      {R"({"type":"key","key":"Enter"})", true},
      {R"({"type":"down","x":0,"y":0})", true},
      {R"({"type":"drag","x":0,"y":0})", true},
      {R"({"type":"chord","key":"Delete","ctrl":true})", true},
      {R"({"type":"click","x":0,"y":0})", true},
      {R"({"type":"wheel","x":0,"y":0,"delta":120})", true},
      {R"({"type":"text","text":"a"})", true},
      {R"({"type":"text","text":"é"})", true},
      {R"({"type":"text","text":"한"})", true},
      {R"({"type":"text","text":"😀"})", true},
      {R"({"type":"text","text":"ab"})", false},
      {R"({"type":"text","text":""})", false},
      {R"({"type":"text","text":"\u0007"})", false},
      {R"({"type":"text","text":"\u001f"})", false},
      {R"({"type":"text","text":" "})", true},
      {R"({"type":"text","text":"\u007f"})", false},
      {R"({"type":"text","text":"\u0085"})", false},
      {R"({"type":"text","text":"\u009f"})", false},
      {R"({"type":"text","text":"\u00a0"})", true},
      {R"({"type":"text","text":7})", false},
      {R"({"type":"text"})", false},
      {R"({"type":"move","x":0,"y":0})", false},
      {R"({"type":"up"})", false},
      {R"({"type":"secure-attention"})", false},
      {R"({"type":"Key","key":"Enter"})", false},
      {R"({"type":5})", false},
      {R"(["key"])", false},
      {R"("key")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(worker_applies(json::parse(c.action)), c.applied) << c.action;
}

TEST_F(DesktopWorkerTest, GenerationsFollowDesktopSwitchesAndPrimaryMonitorChanges) {
  FakeDesktopSource source;
  WorkerScreen worker(source);

  // The first Request, even an Input, starts generation 1 on the primary monitor.
  EXPECT_EQ(worker.serve(Request::input(0, json{{"type", "move"}})), (Reply{1920, 1080, 1, 0}));
  EXPECT_EQ(worker.monitor(), kWide);
  // An Input looks for a desktop switch once; a capture does so a second time after its picture.
  EXPECT_EQ(source.follows, 1);

  // Nothing changed since the Input, so the generation stays 1. The last field counts pixels and
  // is 0 for an Input.
  EXPECT_EQ(worker.serve(Request::capture()), (Reply{1920, 1080, 1, 1920 * 1080}));

  // A switch of the input desktop between Requests: a new generation, the cycle goes on.
  source.switches = {true};
  EXPECT_EQ(worker.serve(Request::capture()), (Reply{1920, 1080, 2, 1920 * 1080}));

  // The display turned: a new generation and the new fitted size.
  source.monitors = {kTurned};
  EXPECT_EQ(worker.serve(Request::capture()), (Reply{606, 1080, 3, 606 * 1080}));
  // The buffer follows the fitted size, so it shrinks along with the picture.
  EXPECT_EQ(worker.pixels().size(), 606u * 1080u);

  // Any other field of the primary monitor counts as well; a secondary monitor's change does not.
  for (const Monitor& moved : {Monitor{"DISPLAY1", 1080, 1920, 1, 0, true}, Monitor{"DISPLAY3", 1080, 1920, 1, 0, true}}) {
    // The secondary monitor stands first, so the primary has to be found by its flag and not by
    // its place in the list. The second value differs from the first in its name alone, and that
    // is enough for a new generation.
    source.monitors = {kSide, moved};
    const std::uint64_t before = worker.generation();
    EXPECT_EQ(worker.serve(Request::capture()).generation, before + 1);
  }
  // The loop raised the generation from 3 to 5; changing the secondary monitor at the front of the
  // list leaves it there.
  source.monitors.front().width = 1024;
  EXPECT_EQ(worker.serve(Request::capture()).generation, 5u);
}

TEST_F(DesktopWorkerTest, ANewGenerationLetsTheHeldButtonGo) {
  FakeDesktopSource source;
  WorkerScreen worker(source);
  worker.serve(Request::capture());
  // The set holds the flags that release a button, so kLeftUp means the left one is down. It is
  // filled once generation 1 is running, so the release belongs to the step to generation 2.
  screen::held_buttons() = screen::kLeftUp;
  source.monitors = {kTurned};
  worker.serve(Request::capture());
  EXPECT_EQ(source.desktop.sent(), (std::vector<std::string>{"mouse 0x4/0"}));
  EXPECT_EQ(screen::held_buttons().load(), 0u);
}

TEST_F(DesktopWorkerTest, NoPrimaryMonitorEndsTheWorker) {
  FakeDesktopSource source;
  source.monitors = {kSide};
  WorkerScreen worker(source);
  // There is no fallback to a secondary monitor, and the failure comes from the first Request, not
  // from the constructor.
  EXPECT_EQ(failure([&] { worker.serve(Request::capture()); }), kNoPrimaryMonitor);
}

TEST_F(DesktopWorkerTest, InputOfTheCurrentGenerationOnlyAndUpAlways) {
  // The odd size makes the monitor differ from its fitted 100x50. Point 1,1 must land on 100,50,
  // the monitor's last pixel; reckoned from the fitted size it would be 99,49.
  const Monitor small{"DISPLAY1", 101, 51, 0, 0, true};
  struct Case {
    const char* name;
    std::uint64_t generation;  // of the Input; the worker is at 1
    const char* action;
    std::uint32_t held;
    std::vector<std::string> sent;
  } cases[] = {
      {"down of the current generation", 1, R"({"type":"down","x":1,"y":1})", 0, {"cursor 100,50", "mouse 0x2/0"}},
      {"down of an older generation", 0, R"({"type":"down","x":1,"y":1})", 0, {}},
      {"down of a later generation", 2, R"({"type":"down","x":1,"y":1})", 0, {}},
      {"up of an older generation still releases", 0, R"({"type":"up"})", screen::kRightUp, {"mouse 0x10/0"}},
      {"up with nothing held", 1, R"({"type":"up"})", 0, {}},
      {"click", 1, R"({"type":"click","x":0,"y":0})", 0, {"cursor 0,0", "mouse 0x2/0 0x4/0"}},
      {"move is never applied", 1, R"({"type":"move","x":0,"y":0})", 0, {}},
      {"secure attention is the service's", 1, R"({"type":"secure-attention"})", 0, {}},
      {"unknown type", 1, R"({"type":"pointer","x":0,"y":0})", 0, {}},
      {"text of two characters", 1, R"({"type":"text","text":"ab"})", 0, {}},
      {"text of a bell", 1, R"({"type":"text","text":"\u0007"})", 0, {}},
      {"text of U+0085", 1, R"({"type":"text","text":"\u0085"})", 0, {}},
      {"text of U+00E9", 1, R"({"type":"text","text":"é"})", 0, {"keys 0x0/0xE9/0x4 0x0/0xE9/0x6"}},
      {"not an object", 1, R"([1,2])", screen::kLeftUp, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktopSource source;
    source.monitors = {small};
    WorkerScreen worker(source);
    // Brings the worker to generation 1, which the generations in the table are measured against.
    worker.serve(Request::capture());
    screen::held_buttons() = c.held;
    // The Reply is the same whether the action was applied or dropped, so only the recorded events
    // tell the two apart.
    EXPECT_EQ(worker.serve(Request::input(c.generation, json::parse(c.action))), (Reply{100, 50, 1, 0}));
    EXPECT_EQ(source.desktop.sent(), c.sent);
    // The set outlives this case's worker, so a button still in it would carry over into the next
    // case.
    screen::held_buttons() = 0;
  }
}

TEST_F(DesktopWorkerTest, ACaptureEndsTheWorkerWhenItsPictureCannotBeTrusted) {
  {
    FakeDesktopSource source;
    WorkerScreen worker(source);
    worker.serve(Request::capture());
    source.desktop.monitor_changed = true;
    EXPECT_EQ(failure([&] { worker.serve(Request::capture()); }), kMonitorsChanged);
    // Still 1: the monitor is checked before the picture is taken, so the second capture never
    // reached the source.
    EXPECT_EQ(source.captures, 1);
    // Input does not look at the monitor's place here (the injection checks it itself).
    EXPECT_EQ(failure([&] { worker.serve(Request::input(1, json{{"type", "up"}})); }), "");
  }
  {
    FakeDesktopSource source;
    WorkerScreen worker(source);
    // The first cycle attaches; the second notices no switch before its capture, one after it.
    source.switches = {true, false, false, true};
    // Each capture asks for a switch before and after its picture. This one uses up true and
    // false, the next one false and true, and a switch seen after the picture is an error, not a
    // new generation.
    EXPECT_EQ(failure([&] { worker.serve(Request::capture()); }), "");
    EXPECT_EQ(failure([&] { worker.serve(Request::capture()); }), kDesktopSwitchedDuringCapture);
  }
  {
    FakeDesktopSource source;
    source.capture_fails = true;
    WorkerScreen worker(source);
    EXPECT_EQ(failure([&] { worker.serve(Request::capture()); }), kCaptureFailed);
  }
}

// Runs the request loop to its end and returns the bytes it wrote. The message of the exception
// that ended it goes into `error`, which is empty when there was none.
std::string serve_until_failure(MemoryPipe& pipe, DesktopSource& source, std::string& error) {
  asio::io_context io;
  std::exception_ptr failed;
  asio::co_spawn(io, serve_desktop_worker(pipe, source), [&](std::exception_ptr e) { failed = e; });
  // Returns once the coroutine has finished, so `failed` is settled before it is read, and the
  // pipe and source outlive the loop that refers to them.
  io.run();
  error = failure([&] {
    if (failed) std::rethrow_exception(failed);
  });
  return pipe.written();
}

TEST_F(DesktopWorkerTest, TheRequestLoopAnswersEveryRequestExactly) {
  FakeDesktopSource source;
  source.monitors = {{"DISPLAY1", 4, 2, 0, 0, true}};
  source.colour = 0x00A1B2C3;
  MemoryPipe pipe(frame(R"({"operation":"Capture"})") +
                      frame(R"({"operation":"Input","generation":1,"action":{"type":"key","key":"Enter"}})") +
                      frame(R"({"operation":"Input","generation":7,"action":{"type":"key","key":"Enter"}})"),
                  3);
  std::string error;
  const std::string written = serve_until_failure(pipe, source, error);

  std::string pixels;
  // The colour 0x00A1B2C3 is sent low byte first, as C3 B2 A1 00. The explicit length 4 keeps the
  // zero byte, which would otherwise end the literal.
  for (int i = 0; i < 8; ++i) pixels += std::string("\xC3\xB2\xA1\x00", 4);
  // "pixels" counts pixels, not bytes: 8 announces 32 bytes right behind the frame. The Input of
  // generation 7 is answered like the one that was applied.
  EXPECT_EQ(written, frame(R"({"width":4,"height":2,"generation":1,"pixels":8})") + pixels +
                         frame(R"({"width":4,"height":2,"generation":1,"pixels":0})") +
                         frame(R"({"width":4,"height":2,"generation":1,"pixels":0})"));
  // Only the Input of the current generation reached the desktop.
  EXPECT_EQ(source.desktop.sent(), (std::vector<std::string>{"keys 0xD/0x0/0x0 0xD/0x0/0x2"}));
  // The service closed its end: the loop ends at the next read.
  EXPECT_EQ(error, kUnexpectedEof);
}

// An empty `error` means that some message is expected but its text is not fixed. In the last case
// the reply's JSON takes 48 bytes and its pixels 32, so room for 60 runs out before the block is
// complete.
TEST_F(DesktopWorkerTest, TheRequestLoopEndsAtTheFirstFailure) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t write_room;
    std::string error;
    std::size_t written;
  } cases[] = {
      {"a malformed request", frame(R"({"operation":"Scroll"})"), ~std::size_t{0}, "", 0},
      {"a frame of length 0", frame(""), ~std::size_t{0}, std::string(kInvalidPipeMessage), 0},
      {"a pixel block the pipe stops taking", frame(R"({"operation":"Capture"})"), 60, std::string(kWriteZero), 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktopSource source;
    source.monitors = {{"DISPLAY1", 4, 2, 0, 0, true}};
    MemoryPipe pipe(c.input);
    pipe.limit_writes(c.write_room);
    std::string error;
    const std::string written = serve_until_failure(pipe, source, error);
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    // A request that is refused leaves no partial reply behind, while a write that fails keeps the
    // bytes already taken.
    EXPECT_EQ(written.size(), c.written);
  }
}

}  // namespace
}  // namespace qb::console
