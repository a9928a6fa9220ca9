// The host's console client: the one task that owns the public desktop pipe after the link
// opening. It fetches a picture every 67 ms into the ConsoleFrame cell, forwards the entries of
// the bounded console input queue, and on its first failure leaves the cleared value behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/runtime.h"
#include "console/console_protocol.h"
#include "console/pipe_stream.h"
#include "screen/monitors.h"

namespace qb::console {

inline constexpr std::chrono::milliseconds kConsoleTick{67};
inline constexpr std::chrono::seconds kConsoleExchangeLimit{3};
inline constexpr std::size_t kConsoleInputCapacity = 8;

inline constexpr std::string_view kConsoleInputFull = "로컬 콘솔 입력 대기열이 가득 찼습니다.";
inline constexpr std::string_view kConsoleLinkClosed = "로컬 콘솔 연결이 종료되었습니다.";

// The latest console picture. The pixels are shared, so that readers of the cell take the
// value without copying the picture.
struct ConsoleFrame {
  // width × height values, rows from the top, each 0xXXRRGGBB; null in the cleared value.
  std::shared_ptr<const std::vector<std::uint32_t>> pixels;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t generation = 0;
  // True while the client runs.
  bool live = false;
};

// The sending end of a completion signal: fired with a value once the entry's exchange
// succeeded, released unfired otherwise, which its receiver sees as closed.
using ConsoleCompletion = QueueSender<std::monostate>;
std::pair<ConsoleCompletion, QueueReceiver<std::monostate>> make_console_completion();

struct ConsoleInput {
  std::optional<ConsoleCompletion> completion;
  // Always an Input.
  Request request;
};

std::pair<QueueSender<ConsoleInput>, QueueReceiver<ConsoleInput>> make_console_input_queue();

// Offers an entry without waiting; a full or closed queue throws and the entry is dropped.
void offer_console_input(QueueSender<ConsoleInput>& queue, ConsoleInput entry);

// The client's sense of time: the real clock in the host, a hand-driven one in tests.
class ConsoleClock {
 public:
  virtual ~ConsoleClock() = default;
  virtual Clock::time_point now() = 0;
  virtual Task<> sleep_until(Clock::time_point deadline) = 0;
};
ConsoleClock& steady_console_clock();

// The client task; ends by itself on the first failed or late exchange or when every sender of
// the queue is gone. On its way out the cell holds the cleared value and is closed, the queue is
// closed and the pipe released.
Task<> run_console_client(std::unique_ptr<PipeStream> pipe, WatchSender<ConsoleFrame> frames,
                          QueueReceiver<ConsoleInput> inputs, ConsoleClock& clock = steady_console_clock());

// The display that stands for the console source: id "CONSOLE-<generation>", the current size,
// at 0, 0, primary. Does not look at `live`.
screen::Monitor console_display_descriptor(const WatchReceiver<ConsoleFrame>& frames);
// The generation named by a console display id "CONSOLE-<n>" (an optional "+" before the
// digits); 0 for any other id.
std::uint64_t console_generation(std::string_view display_id);

}  // namespace qb::console
