/*
 * Runs the loop that alternates between fetching pictures on a tick and forwarding queued input,
 * one exchange at a time over a single pipe. Each round, next_step picks the work, the exchange
 * runs under a time limit, a reply with pixels replaces the value in the frame cell, and the
 * entry's completion is fired. Any failure ends the loop, which then closes the queue, publishes
 * the cleared frame and releases the pipe, in that order. The remaining functions build and feed
 * the queues and translate between frame generations and display ids.
 */
#include "console/console_client.h"

#include <charconv>
#include <random>
#include <string>

#include "base/error.h"
#include "console/time_limit.h"

namespace qb::console {
namespace {

class SteadyConsoleClock final : public ConsoleClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  // The qb:: prefix is needed: an unqualified name would find this member and make it call itself.
  Task<> sleep_until(Clock::time_point deadline) override { co_await qb::sleep_until(deadline); }
};

bool coin() {
  // One generator per thread, so no lock is needed.
  thread_local std::minstd_rand bits{std::random_device{}()};
  return (bits() & 1) != 0;
}

// What the client does next: a Capture for a tick, an entry of the queue, or the end.
struct NextStep {
  // With no entry and `end` false, the step is a Capture.
  std::optional<ConsoleInput> entry;
  bool end = false;
};

// Queued input goes first while no tick is due, a due tick goes first while the queue is empty,
// and a coin decides when both are ready. The end is noticed only in the waiting branch, so a due
// tick may still cause one more Capture after the last sender is gone.
Task<NextStep> next_step(Interval& ticks, QueueReceiver<ConsoleInput>& inputs, ConsoleClock& clock) {
  const bool due = ticks.due(clock.now());
  // Both ready: neither a flood of input nor the ticks may keep the other waiting.
  if (!inputs.empty() && (!due || coin())) co_return NextStep{inputs.try_recv(), false};
  if (!due) {
    // Whichever finishes first wins: index 0 is the tick, index 1 the queue. A false from the
    // queue means that it closed with nothing left to take.
    const auto woke = co_await (clock.sleep_until(ticks.next()) || inputs.wait_ready());
    if (woke.index() == 1) {
      if (!std::get<1>(woke)) co_return NextStep{std::nullopt, true};
      co_return NextStep{inputs.try_recv(), false};
    }
  }
  ticks.take(clock.now());
  co_return NextStep{};
}

}  // namespace

std::pair<ConsoleCompletion, QueueReceiver<std::monostate>> make_console_completion() {
  // A single slot is enough, as the client fires a completion at most once and does not wait to do
  // so.
  return make_queue<std::monostate>(1);
}

std::pair<QueueSender<ConsoleInput>, QueueReceiver<ConsoleInput>> make_console_input_queue() {
  return make_queue<ConsoleInput>(kConsoleInputCapacity);
}

void offer_console_input(QueueSender<ConsoleInput>& queue, ConsoleInput entry) {
  switch (queue.try_send(std::move(entry))) {
    case SendStatus::Ok:
      return;
    case SendStatus::Full:
      throw Error(std::string(kConsoleInputFull));
    case SendStatus::Closed:
      throw Error(std::string(kConsoleLinkClosed));
  }
}

ConsoleClock& steady_console_clock() {
  // Lives until the program exits, so tasks can keep the reference.
  static SteadyConsoleClock clock;
  return clock;
}

Task<> run_console_client(std::unique_ptr<PipeStream> pipe, WatchSender<ConsoleFrame> frames,
                          QueueReceiver<ConsoleInput> inputs, ConsoleClock& clock) {
  Interval ticks(clock.now(), kConsoleTick);
  for (;;) {
    NextStep step = co_await next_step(ticks, inputs, clock);
    if (step.end) break;
    const Request request = step.entry ? step.entry->request : Request::capture();
    std::exception_ptr failed;
    std::optional<ConsoleExchange> exchanged;
    try {
      // A late exchange may be abandoned in the middle of a message, after which the next read
      // would start at the wrong byte. That is why a failure ends the client instead of being
      // retried.
      exchanged.emplace(co_await within(kConsoleExchangeLimit, exchange_console_request(*pipe, request)));
    } catch (...) {
      failed = std::current_exception();
    }
    // The reason is dropped: readers learn of the end from the cleared value.
    if (failed) break;
    // Replies without pixels leave the last picture in the cell.
    if (exchanged->reply.pixels > 0) {
      const Reply& reply = exchanged->reply;
      frames.send(ConsoleFrame{std::make_shared<const std::vector<std::uint32_t>>(std::move(exchanged->pixels)),
                               reply.width, reply.height, reply.generation, true});
    }
    // Reached only after a successful exchange. On failure the loop is left earlier and the entry
    // is destroyed with its completion unfired.
    if (step.entry && step.entry->completion) step.entry->completion->try_send(std::monostate{});
  }
  // The queue closes before the cleared value goes out, so input offered by anyone who has seen
  // the end is refused instead of lost.
  inputs.close();
  frames.send(ConsoleFrame{});
  frames.reset();
  pipe.reset();
}

screen::Monitor console_display_descriptor(const WatchReceiver<ConsoleFrame>& frames) {
  // One copy of the cell's value, so size and generation belong to the same picture.
  const ConsoleFrame frame = frames.get();
  return screen::Monitor{"CONSOLE-" + std::to_string(frame.generation), static_cast<std::int32_t>(frame.width),
                         static_cast<std::int32_t>(frame.height), 0, 0, true};
}

std::uint64_t console_generation(std::string_view display_id) {
  constexpr std::string_view prefix = "CONSOLE-";
  if (!display_id.starts_with(prefix)) return 0;
  std::string_view rest = display_id.substr(prefix.size());
  // from_chars accepts no plus sign, so one is removed here: "CONSOLE-+7" gives 7, while
  // "CONSOLE-++7" gives 0.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::uint64_t generation = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), generation);
  // Trailing characters and numbers too large for 64 bits also give 0, which check_reply never
  // lets through as a real generation.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) return 0;
  return generation;
}

}  // namespace qb::console
