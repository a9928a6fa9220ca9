/*
 * Opens the console link by making the first exchange itself and then handing the pipe to a
 * background client task. The first picture seeds the frame cell, so holders of the link have a
 * size and generation from the start. After that the session touches the pipe only indirectly: it
 * reads frames from the cell and offers input to the queue.
 */
#include "console/console_link.h"

#include "base/error.h"
#include "console/time_limit.h"

namespace qb::console {
namespace {

// Owns the pipe and both queue ends for as long as the task runs. The clock is only pointed to, so
// it must outlive the task.
Task<> run_client(std::unique_ptr<PipeStream> pipe, WatchSender<ConsoleFrame> frames, QueueReceiver<ConsoleInput> inputs,
                  ConsoleClock* clock) {
  co_await run_console_client(std::move(pipe), std::move(frames), std::move(inputs), *clock);
}

}  // namespace

Task<ConsoleLink> start_console_link(const Executor& executor, std::unique_ptr<PipeStream> pipe, ConsoleClock& clock) {
  const Request capture = Request::capture();
  ConsoleExchange first = co_await within_timer(clock.sleep_until(clock.now() + kFirstExchangeLimit),
                                                exchange_console_request(*pipe, capture));
  // check_reply accepts a reply with 0 pixels, but the cell must begin with a picture, so it is
  // refused here.
  if (first.reply.pixels == 0) throw Error(std::string(kConsoleNotReady));
  auto [frames_tx, frames_rx] = make_watch(ConsoleFrame{
      std::make_shared<const std::vector<std::uint32_t>>(std::move(first.pixels)), first.reply.width,
      first.reply.height, first.reply.generation, true});
  auto [inputs_tx, inputs_rx] = make_console_input_queue();
  ConsoleLink link{std::move(frames_rx), std::move(inputs_tx), {}};
  // From here on only the client task uses the pipe, which keeps requests and replies in step.
  link.client = spawn_task(executor, run_client(std::move(pipe), std::move(frames_tx), std::move(inputs_rx), &clock));
  co_return link;
}

void send_console_release(ConsoleLink& link) {
  // After the client ends the cell's generation is 0, but the queue was closed before that value
  // was published, so the offer throws and no such request goes out.
  ConsoleInput entry{std::nullopt, Request::input(link.frames.get().generation, nlohmann::json{{"type", "up"}})};
  offer_console_input(link.inputs, std::move(entry));
}

std::vector<screen::Monitor> console_monitors(const ConsoleLink& link) { return {console_display_descriptor(link.frames)}; }

}  // namespace qb::console
