// The two records of the desktop pipes and the exchanges built on them. The client side always
// speaks first: one Request, one Reply and, behind a Reply with pixels, the pixel block
// (pixels × 4 bytes, rows from the top, each pixel blue, green, red and an unused byte).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "base/secret.h"
#include "console/pipe_names.h"
#include "console/pipe_stream.h"

namespace qb::console {

// The largest picture a worker produces.
inline constexpr std::uint64_t kConsoleMaxWidth = 1920;
inline constexpr std::uint64_t kConsoleMaxHeight = 1080;

enum class Operation { capture, input };

struct Request {
  Operation operation = Operation::capture;
  // Input only: the screen generation the sender believes current, and one remote input event
  // (any JSON value, passed through unchanged).
  std::uint64_t generation = 0;
  nlohmann::json action;

  static Request capture() { return {}; }
  static Request input(std::uint64_t generation, nlohmann::json action) {
    return {Operation::input, generation, std::move(action)};
  }
  bool operator==(const Request&) const = default;
};

struct Reply {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The worker's screen generation; never 0 in a valid Reply.
  std::uint64_t generation = 0;
  // Pixels in the block that follows: width × height after a Capture, 0 after an Input.
  std::uint64_t pixels = 0;
  bool operator==(const Reply&) const = default;
};

// The compact JSON of a Request ({"operation":"Capture"}, {"operation":"Input","generation":G,
// "action":A} with the keys of objects in A in ascending byte order) and of a Reply
// ({"width":W,"height":H,"generation":G,"pixels":P}), each in a buffer of exactly its size.
SecretBytes write_request(const Request& request);
SecretBytes write_reply(const Reply& reply);

// A Request from a body: "operation" anywhere in the object; Capture ignores other members,
// Input needs "generation" and "action" and nothing else. Failures are the JSON reader's.
Request read_request(std::span<const std::uint8_t> body);
// A Reply from a body: all four members and no other, or the four values as an array.
Reply read_reply(std::span<const std::uint8_t> body);

// The console client's checks of a Reply: a plausible size and generation, then a pixel count
// of 0 or width × height.
void check_reply(const Reply& reply);
// The desktop service's one combined check of its worker's Reply before relaying it.
void check_worker_reply(const Reply& reply);

// The service's and the worker's reading step: one frame, read as a Request.
Task<Request> read_console_request(PipeStream& pipe);

struct ConsoleExchange {
  Reply reply;
  // The pixel block as 32-bit little-endian values (0xXXRRGGBB); empty when the Reply has none.
  std::vector<std::uint32_t> pixels;
};

// The console client's whole exchange: writes the Request, reads and checks the Reply and reads
// its pixel block. A Reply that fails a check is dropped with its pixel block unread. The
// caller puts the exchange under its time limit.
Task<ConsoleExchange> exchange_console_request(PipeStream& pipe, const Request& request);

}  // namespace qb::console
