/*
 * Turns each request into one cycle: follow the input desktop, find the primary monitor, raise the
 * generation if either changed, then apply input or capture. The generation ties input to the
 * picture it was aimed at, so input with another generation is dropped without an error, except
 * for a release. serve_desktop_worker runs the cycles one after another on a single WorkerScreen,
 * whose state lasts as long as the loop. An error ends the loop.
 */
#include "console/worker/worker_screen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "console/pipe_message.h"
#include "console/time_limit.h"
#include "screen/held_buttons.h"
#include "screen/input_injection.h"

namespace qb::console {
namespace {

std::uint64_t fitted_side(std::int32_t side, double scale) {
  const double scaled = std::trunc(static_cast<double>(side) * scale);
  // Also catches a NaN or negative product.
  if (!(scaled >= 2.0)) return 2;
  // Clearing the lowest bit rounds down to even: 607.5 is truncated to 607 and becomes 606.
  return static_cast<std::uint64_t>(scaled) & ~std::uint64_t{1};
}

// The only code point of a UTF-8 text, or nothing when it has another number of them.
std::optional<char32_t> single_code_point(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  // The lead byte alone gives the expected length, so the text must already be valid UTF-8. "é" is
  // C3 A9: length 2, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9.
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return std::nullopt;
  if (length == 1) return lead;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return code;
}

}  // namespace

ConsoleSize fit_console_size(std::int32_t width, std::int32_t height) {
  const double across = static_cast<double>(kConsoleMaxWidth) / width;
  const double down = static_cast<double>(kConsoleMaxHeight) / height;
  double scale = std::isnan(down) ? across : std::min(across, down);
  // The tighter side decides, and 1.0 stops enlargement. A 1080 × 1920 monitor has the ratios 1.78
  // and 0.5625, so it becomes 606 × 1080.
  scale = std::min(scale, 1.0);
  return {fitted_side(width, scale), fitted_side(height, scale)};
}

bool worker_applies(const nlohmann::json& action) {
  const auto type = screen::input_type(action);
  if (!type) return false;
  switch (*type) {
    case screen::InputType::key:
    case screen::InputType::down:
    case screen::InputType::drag:
    case screen::InputType::chord:
    case screen::InputType::click:
    case screen::InputType::wheel:
      return true;
    case screen::InputType::text: {
      const auto text = action.find("text");
      if (text == action.end() || !text->is_string()) return false;
      const auto code = single_code_point(text->get_ref<const std::string&>());
      // Refuses the control ranges below 0x20 and from 0x7F to 0x9F, so a line break or tab cannot
      // arrive as text.
      return code && *code >= 0x20 && !(*code >= 0x7F && *code <= 0x9F);
    }
    case screen::InputType::up:
    case screen::InputType::move:
      return false;
  }
  return false;
}

Reply WorkerScreen::serve(const Request& request) {
  const bool switched = source_.follow_input_desktop();
  const auto monitors = source_.list_monitors();
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  if (primary == monitors.end()) throw Error(std::string(kNoPrimaryMonitor));
  // monitor_ is empty at first, so the first request that finds a primary monitor raises the
  // generation to 1.
  if (switched || !monitor_ || *monitor_ != *primary) {
    // Stopping here keeps the counter from wrapping to numbers that older pictures already used.
    if (generation_ == std::numeric_limits<std::uint64_t>::max()) throw Error(std::string(kGenerationExhausted));
    ++generation_;
    // A button held on the old picture must not stay down on the new one.
    screen::release_held_buttons(false, source_.input_desktop());
    monitor_ = *primary;
  }
  const ConsoleSize size = fit_console_size(monitor_->width, monitor_->height);
  if (request.operation == Operation::input) {
    apply_input(request);
    // A pixel count of 0 tells the loop that no pixel block follows the reply.
    return {size.width, size.height, generation_, 0};
  }
  capture(size);
  return {size.width, size.height, generation_, size.width * size.height};
}

void WorkerScreen::apply_input(const Request& request) {
  const auto type = screen::input_type(request.action);
  if (type == screen::InputType::up) {
    // Letting go is safe on any picture, so a stale generation still releases.
    screen::release_held_buttons(false, source_.input_desktop());
    return;
  }
  if (request.generation != generation_ || !worker_applies(request.action)) return;
  screen::apply_input_event(request.action, false, *monitor_, source_.input_desktop());
}

void WorkerScreen::capture(ConsoleSize size) {
  buffer_.resize(size.width * size.height);
  // The monitor was listed earlier in the cycle; a change since then would make the rectangle and
  // size wrong.
  if (!source_.input_desktop().monitor_unchanged(*monitor_)) throw Error(std::string(kMonitorsChanged));
  source_.capture(*monitor_, size, buffer_);
  // The picture may show either desktop; it is not sent under a generation it may not belong to.
  if (source_.follow_input_desktop()) throw Error(std::string(kDesktopSwitchedDuringCapture));
}

Task<> serve_desktop_worker(PipeStream& pipe, DesktopSource& source) {
  WorkerScreen screen(source);
  for (;;) {
    // The limit also covers idle time, so the other end must send a whole request within 5 s of
    // the previous cycle's end.
    const Request request = co_await within(kWorkerRequestLimit, read_console_request(pipe));
    const Reply reply = screen.serve(request);
    co_await write_pipe_message(pipe, write_reply(reply));
    if (reply.pixels > 0) {
      const auto pixels = screen.pixels();
      // The pixels go out raw, with no length prefix, because they far exceed a frame: 1920 × 1080
      // values are 8,294,400 bytes. The reply before them carries the count.
      const std::span<const std::uint8_t> block(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size_bytes());
      co_await within(kWorkerPixelWriteLimit, write_pipe_bytes(pipe, block));
    }
  }
}

}  // namespace qb::console
