// The session's side of the console link: the link opening's first exchange and start of the
// console client, the link itself as the session holds it, and the release of held buttons
// through it.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "console/console_client.h"
#include "console/pipe_stream.h"

namespace qb::console {

inline constexpr std::chrono::seconds kFirstExchangeLimit{12};
inline constexpr std::string_view kConsoleNotReady = "화면 서비스를 준비하는 중입니다.";

// What the session keeps of a linked desktop service: the pictures, the input queue and the
// console client task. Releasing the last sender of `inputs` ends the client at its next wait.
struct ConsoleLink {
  WatchReceiver<ConsoleFrame> frames;
  QueueSender<ConsoleInput> inputs;
  TaskHandle client;
};

// On an open pipe whose server was verified: one Capture within 12 s (a Reply without pixels
// fails with "화면 서비스를 준비하는 중입니다."), then the cell holding that picture and the
// input queue, and the console client started as a task of `executor` that owns the pipe from
// then on. Any failure releases the pipe.
Task<ConsoleLink> start_console_link(const Executor& executor, std::unique_ptr<PipeStream> pipe,
                                     ConsoleClock& clock = steady_console_clock());

// Releases held buttons on the console: offers {"type":"up"} for the current picture's
// generation, without a completion signal. A full or closed queue throws.
void send_console_release(ConsoleLink& link);

// The display list of a linked session: the one console display.
std::vector<screen::Monitor> console_monitors(const ConsoleLink& link);

}  // namespace qb::console
