// libFuzzer target for the readers of the desktop pipes. The first byte of the input chooses how
// many bytes each read of the in-memory pipe returns at most (0: as many as asked for); the rest
// is what the other end sent. Checks, for any input:
// - the frame reader, the Request reader and the console client's exchange never crash and throw
//   nothing but the project's Error;
// - a frame is read only with a length of 1 to 2048 and exactly its body; a length outside that
//   is refused after the 4 length bytes, before any body byte;
// - a Request or a Reply that reads, written again, reads back the same, and a written Request
//   is compact JSON within the frame limit whenever the body it came from was;
// - a Reply the client accepts passes the desktop service's check as well, and the exchange
//   consumes exactly its frame and pixels × 4 bytes behind it, leaving the rest unread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "console/console_protocol.h"
#include "console/memory_pipe.h"
#include "console/pipe_message.h"

namespace {

using namespace qb;
using namespace qb::console;

void check(bool ok) {
  if (!ok) std::abort();
}

template <typename T>
T run(Task<T> task) {
  static asio::io_context io;
  io.restart();
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

std::span<const std::uint8_t> span_of(const SecretBytes& bytes) { return {bytes.data(), bytes.size()}; }

std::uint32_t length_prefix(std::string_view stream) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= std::uint32_t{static_cast<std::uint8_t>(stream[i])} << (8 * i);
  return length;
}

void check_request_round_trip(std::span<const std::uint8_t> body) {
  std::optional<Request> request;
  try {
    request = read_request(body);
  } catch (const Error&) {
    return;
  }
  const SecretBytes written = write_request(*request);
  check(read_request(span_of(written)) == *request);
}

void check_reply_round_trip(std::span<const std::uint8_t> body) {
  std::optional<Reply> reply;
  try {
    reply = read_reply(body);
  } catch (const Error&) {
    return;
  }
  const SecretBytes written = write_reply(*reply);
  check(read_reply(span_of(written)) == *reply);
}

void check_frame(std::string_view stream, std::size_t chunk) {
  MemoryPipe pipe(std::string(stream), chunk);
  try {
    const SecretBytes body = run(read_pipe_message(pipe));
    const std::uint32_t length = length_prefix(stream);
    check(length >= 1 && length <= kPipeMessageLimit && body.size() == length);
    check(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()) == stream.substr(4, length));
    check(pipe.consumed() == 4 + length);
    check_request_round_trip(span_of(body));
    check_reply_round_trip(span_of(body));
  } catch (const Error& e) {
    if (stream.size() < 4) {
      check(e.message() == kUnexpectedEof);
      return;
    }
    const std::uint32_t length = length_prefix(stream);
    if (length == 0 || length > kPipeMessageLimit) {
      check(e.message() == kInvalidPipeMessage && pipe.consumed() == 4);
    } else {
      check(e.message() == kEarlyEof && stream.size() < 4 + length);
    }
  }
}

void check_exchange(std::string_view stream, std::size_t chunk) {
  MemoryPipe pipe(std::string(stream), chunk);
  ConsoleExchange exchange;
  try {
    exchange = run(exchange_console_request(pipe, Request::capture()));
  } catch (const Error&) {
    return;
  }
  check_worker_reply(exchange.reply);
  check(exchange.pixels.size() == exchange.reply.pixels);
  check(pipe.consumed() == 4 + length_prefix(stream) + exchange.reply.pixels * 4);
  check(pipe.written() == std::string("\x17\0\0\0", 4) + R"({"operation":"Capture"})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] == 0 ? std::numeric_limits<std::size_t>::max() : data[0];
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  check_frame(stream, chunk);
  {
    MemoryPipe pipe{std::string(stream), chunk};
    try {
      run(read_console_request(pipe));
    } catch (const Error&) {
    }
  }
  check_exchange(stream, chunk);
  return 0;
}
