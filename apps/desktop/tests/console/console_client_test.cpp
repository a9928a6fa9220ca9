#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "console/console_client.h"
#include "console/console_protocol.h"
#include "console/worker/worker_screen.h"
#include "fake_desktop_source.h"
#include "pipe_test_support.h"

namespace qb::console {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Time that moves only when the test moves it; it notes every wake-up the client asks for.
class HandClock final : public ConsoleClock {
 public:
  HandClock() : cell_(make_watch<Clock::time_point>(Clock::time_point{} + 1h)) {}
  Clock::time_point start() const { return Clock::time_point{} + 1h; }

  Clock::time_point now() override { return cell_.first.get(); }
  Task<> sleep_until(Clock::time_point deadline) override {
    deadlines.push_back(deadline - start());
    WatchReceiver<Clock::time_point> time = cell_.second;
    time.mark_seen();
    while (time.get() < deadline) co_await time.changed();
  }
  void advance_to(Clock::duration since_start) { cell_.first.send(start() + since_start); }

  std::vector<Clock::duration> deadlines;

 private:
  std::pair<WatchSender<Clock::time_point>, WatchReceiver<Clock::time_point>> cell_;
};

struct Answer {
  Reply reply;
  std::vector<std::uint32_t> pixels;
};

// A worker at the far end of the pipe: each Request is answered at once by `answer`; nothing
// from it ends the stream.
class FakeWorkerPipe final : public PipeStream {
 public:
  std::function<std::optional<Answer>(const Request&)> answer;
  std::vector<Request> requests;

  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min(buffer.size(), out_.size() - read_);
    std::copy_n(out_.data() + read_, n, buffer.data());
    read_ += n;
    co_return n;
  }

  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    in_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (in_.size() >= 4) {
      const std::uint32_t length = static_cast<std::uint8_t>(in_[0]) | static_cast<std::uint8_t>(in_[1]) << 8 |
                                   static_cast<std::uint8_t>(in_[2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(in_[3])) << 24;
      if (in_.size() < 4 + length) break;
      const Request request = read_request(span_of(in_.substr(4, length)));
      in_.erase(0, 4 + length);
      requests.push_back(request);
      if (const auto a = answer(request)) {
        const SecretBytes body = write_reply(a->reply);
        out_ += frame(std::string(reinterpret_cast<const char*>(body.data()), body.size()));
        out_.append(reinterpret_cast<const char*>(a->pixels.data()), a->pixels.size() * 4);
      }
    }
    co_return bytes.size();
  }

 private:
  std::string in_;
  std::string out_;
  std::size_t read_ = 0;
};

Answer picture(std::uint64_t generation, std::uint32_t value = 0x00112233) {
  return {{4, 2, generation, 8}, std::vector<std::uint32_t>(8, value)};
}

bool is_capture(const Request& r) { return r.operation == Operation::capture; }

// The client and what it is connected to, run on one thread until everything waits.
struct ClientRig {
  asio::io_context io;
  HandClock clock;
  FakeWorkerPipe* worker = nullptr;
  std::optional<WatchReceiver<ConsoleFrame>> frames;
  std::optional<QueueSender<ConsoleInput>> inputs;
  bool ended = false;

  explicit ClientRig(std::function<std::optional<Answer>(const Request&)> answer) {
    auto pipe = std::make_unique<FakeWorkerPipe>();
    pipe->answer = std::move(answer);
    worker = pipe.get();
    auto [frame_tx, frame_rx] = make_watch(ConsoleFrame{});
    auto [input_tx, input_rx] = make_console_input_queue();
    frames.emplace(std::move(frame_rx));
    inputs.emplace(std::move(input_tx));
    asio::co_spawn(io, run_console_client(std::move(pipe), std::move(frame_tx), std::move(input_rx), clock),
                   [this](std::exception_ptr e) {
                     ended = true;
                     if (e) std::rethrow_exception(e);
                   });
  }
  // Runs the client until `reached` holds (a pending wait keeps the runtime from running out
  // of work, so the test says what it waits for).
  template <typename Reached>
  void run_until(Reached reached) {
    io.restart();
    while (!reached()) io.run_one();
    io.poll();
  }
  // Until the client has asked the clock for its n-th wake-up.
  void run_until_sleeping(std::size_t n) {
    run_until([&] { return clock.deadlines.size() >= n; });
  }
  void run_until_ended() {
    run_until([&] { return ended; });
  }
};

TEST(ConsoleClientTest, ACaptureAtOnceAndOneForTheTicksASlowExchangeMissed) {
  ClientRig* rig_ptr = nullptr;
  ClientRig rig([&](const Request& r) -> std::optional<Answer> {
    if (rig_ptr->worker->requests.size() == 1) rig_ptr->clock.advance_to(200ms);
    return picture(is_capture(r) ? 1 : 0);
  });
  rig_ptr = &rig;
  rig.run_until_sleeping(1);
  // The first Capture went out at once and took 200 ms; one Capture for the overdue ticks
  // followed at once, and the next tick is due at 201 ms.
  ASSERT_EQ(rig.worker->requests.size(), 2u);
  EXPECT_TRUE(is_capture(rig.worker->requests[0]) && is_capture(rig.worker->requests[1]));
  EXPECT_EQ(rig.clock.deadlines, (std::vector<Clock::duration>{201ms}));
  const ConsoleFrame frame = rig.frames->get();
  EXPECT_TRUE(frame.live);
  EXPECT_EQ(frame.generation, 1u);
  EXPECT_EQ(*frame.pixels, std::vector<std::uint32_t>(8, 0x00112233));

  rig.clock.advance_to(201ms);
  rig.run_until_sleeping(2);
  EXPECT_EQ(rig.worker->requests.size(), 3u);
  EXPECT_EQ(rig.clock.deadlines, (std::vector<Clock::duration>{201ms, 268ms}));

  // The session released its link: the client ends at its next wait.
  rig.inputs.reset();
  rig.run_until_ended();
  EXPECT_TRUE(rig.ended);
  EXPECT_FALSE(rig.frames->get().live);
  EXPECT_TRUE(rig.frames->senders_gone());
}

TEST(ConsoleClientTest, EightEntriesWaitBehindAnExchangeAndTheNinthOfferFails) {
  ClientRig* rig_ptr = nullptr;
  std::vector<std::string> offers;
  std::vector<QueueReceiver<std::monostate>> completions;
  ClientRig rig([&](const Request& r) -> std::optional<Answer> {
    if (rig_ptr->worker->requests.size() == 1) {
      for (int i = 0; i < 9; ++i) {
        auto [done, done_rx] = make_console_completion();
        completions.push_back(std::move(done_rx));
        offers.push_back(failure([&] {
          offer_console_input(*rig_ptr->inputs, ConsoleInput{std::move(done), Request::input(1, json{{"n", i}})});
        }));
      }
    }
    if (is_capture(r)) return picture(1);
    return Answer{{4, 2, 1, 0}, {}};
  });
  rig_ptr = &rig;
  // The first tick was taken at 0 ms; the entries go out before the next one is due.
  rig.run_until_sleeping(1);
  EXPECT_EQ(rig.clock.deadlines, (std::vector<Clock::duration>{67ms}));

  std::vector<std::string> expected(8, "");
  expected.push_back(std::string(kConsoleInputFull));
  EXPECT_EQ(offers, expected);
  ASSERT_EQ(rig.worker->requests.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.worker->requests[i + 1], Request::input(1, json{{"n", i}}));
  // Answered entries fire their signals; the refused one was dropped and its signal with it.
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(completions[i].try_recv().has_value()) << i;
  EXPECT_TRUE(completions[8].senders_gone());
  // Replies without pixels leave the picture as it was.
  EXPECT_EQ(rig.frames->get().generation, 1u);
  EXPECT_TRUE(rig.frames->get().live);
}

TEST(ConsoleClientTest, AFailedExchangeLeavesTheClearedValueAndAClosedQueue) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // to the Input
  } cases[] = {
      {"the service stopped", std::nullopt},
      {"a reply of generation 0", Answer{{4, 2, 0, 0}, {}}},
      {"a reply of the wrong pixel count", Answer{{4, 2, 1, 7}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientRig rig([&](const Request& r) -> std::optional<Answer> {
      if (is_capture(r)) return picture(3);
      return c.answer;
    });
    rig.run_until_sleeping(1);
    ASSERT_TRUE(rig.frames->get().live);
    auto [done, done_rx] = make_console_completion();
    offer_console_input(*rig.inputs, ConsoleInput{std::move(done), Request::input(3, json{{"type", "up"}})});
    rig.run_until_ended();

    EXPECT_TRUE(rig.ended);
    const ConsoleFrame cleared = rig.frames->get();
    EXPECT_FALSE(cleared.live);
    EXPECT_EQ(cleared.pixels, nullptr);
    EXPECT_EQ(cleared.width + cleared.height + cleared.generation, 0u);
    EXPECT_TRUE(rig.frames->senders_gone());
    EXPECT_FALSE(done_rx.try_recv().has_value());
    EXPECT_TRUE(done_rx.senders_gone());
    EXPECT_EQ(failure([&] { offer_console_input(*rig.inputs, ConsoleInput{std::nullopt, Request::input(3, json{})}); }),
              kConsoleLinkClosed);
  }
}

// The client in front of the worker's own rules: a switch of the input desktop shows as a new
// display, and input aimed at the old picture is answered without being applied.
TEST(ConsoleClientTest, ASwitchOfTheInputDesktopGivesANewDisplayAndDropsOldInput) {
  fake::FakeDesktopSource desktop;
  desktop.monitors = {{"DISPLAY1", 4, 2, 0, 0, true}};
  WorkerScreen worker(desktop);
  ClientRig rig([&](const Request& r) -> std::optional<Answer> {
    const Reply reply = worker.serve(r);
    const auto pixels = reply.pixels > 0 ? worker.pixels() : std::span<const std::uint32_t>{};
    return Answer{reply, {pixels.begin(), pixels.end()}};
  });
  rig.run_until_sleeping(1);
  EXPECT_EQ(console_display_descriptor(*rig.frames).id, "CONSOLE-1");

  desktop.switches = {true};
  auto [done, done_rx] = make_console_completion();
  offer_console_input(*rig.inputs, ConsoleInput{std::move(done), Request::input(1, json{{"type", "key"}, {"key", "Enter"}})});
  rig.run_until([&] { return !done_rx.empty(); });
  EXPECT_TRUE(desktop.desktop.sent().empty());
  // The picture stays the old one until the next Capture.
  EXPECT_EQ(console_display_descriptor(*rig.frames).id, "CONSOLE-1");

  rig.clock.advance_to(67ms);
  rig.run_until_sleeping(3);
  EXPECT_EQ(console_display_descriptor(*rig.frames), (screen::Monitor{"CONSOLE-2", 4, 2, 0, 0, true}));
  EXPECT_TRUE(rig.frames->get().live);
  rig.inputs.reset();
  rig.run_until_ended();
}

TEST(ConsoleDisplayDescriptor, TheConsoleAsOneDisplayNamedByItsGeneration) {
  struct Case {
    ConsoleFrame frame;
    screen::Monitor display;
  } cases[] = {
      {ConsoleFrame{}, {"CONSOLE-0", 0, 0, 0, 0, true}},
      {ConsoleFrame{nullptr, 1920, 1080, 1, true}, {"CONSOLE-1", 1920, 1080, 0, 0, true}},
      {ConsoleFrame{nullptr, 606, 1080, 2, false}, {"CONSOLE-2", 606, 1080, 0, 0, true}},
      {ConsoleFrame{nullptr, 2, 2, 18446744073709551615u, true}, {"CONSOLE-18446744073709551615", 2, 2, 0, 0, true}},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = make_watch(c.frame);
    EXPECT_EQ(console_display_descriptor(rx), c.display) << c.display.id;
  }
}

TEST(ConsoleDisplayDescriptor, GenerationsAreReadBackFromTheDisplayId) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"CONSOLE-7", 7}, {"CONSOLE-+12", 12}, {"CONSOLE-18446744073709551615", 18446744073709551615u},
      {"CONSOLE-18446744073709551616", 0}, {"CONSOLE-", 0}, {"CONSOLE-+", 0}, {"CONSOLE--3", 0},
      {"CONSOLE-4x", 0}, {"DISPLAY1", 0}, {"console-5", 0}};
  for (const auto& [id, generation] : cases) EXPECT_EQ(console_generation(id), generation) << id;
}

}  // namespace
}  // namespace qb::console
