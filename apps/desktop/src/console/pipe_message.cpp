/*
 * Moves length-prefixed frames and raw byte blocks over a PipeStream, whose reads and writes may
 * be partial. Both directions loop until the whole span is done and treat a count of 0 as a
 * failure. The frame functions sit on top of these loops and check the body length on either side,
 * so a refused length moves no body byte.
 */
#include "console/pipe_message.h"

#include <array>

#include "base/error.h"

namespace qb::console {
namespace {

// The end of the stream inside the length prefix and inside what follows it read differently.
Task<> fill(PipeStream& pipe, std::span<std::uint8_t> buffer, std::string_view end_of_stream) {
  // An empty buffer returns without a read, which keeps read_some's rule that its buffer is not
  // empty.
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t n = co_await pipe.read_some(buffer.subspan(filled));
    if (n == 0) throw Error(std::string(end_of_stream));
    filled += n;
  }
}

}  // namespace

Task<> read_pipe_bytes(PipeStream& pipe, std::span<std::uint8_t> buffer) { co_await fill(pipe, buffer, kEarlyEof); }

Task<> write_pipe_bytes(PipeStream& pipe, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t n = co_await pipe.write_some(bytes.subspan(written));
    if (n == 0) throw Error(std::string(kWriteZero));
    written += n;
  }
}

Task<> write_pipe_message(PipeStream& pipe, SecretBytes body) {
  if (body.size() > kPipeMessageLimit) {
    throw comparison_failed("bytes.len() <= 2048", body.size(), kPipeMessageLimit);
  }
  // Lossless, because the check above caps the size at 2048.
  const auto length = static_cast<std::uint32_t>(body.size());
  // Low byte first: a length of 300 is 0x012C and goes out as 2C 01 00 00.
  const std::array<std::uint8_t, 4> prefix = {
      static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  co_await write_pipe_bytes(pipe, prefix);
  co_await write_pipe_bytes(pipe, std::span(body.data(), body.size()));
}

Task<SecretBytes> read_pipe_message(PipeStream& pipe) {
  std::array<std::uint8_t, 4> prefix{};
  co_await fill(pipe, prefix, kUnexpectedEof);
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit the
  // int it would promote to.
  const std::uint32_t length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (std::uint32_t{prefix[3]} << 24);
  // Checked before the buffer is made, so a corrupt prefix cannot ask for gigabytes.
  if (length == 0 || length > kPipeMessageLimit) throw Error(std::string(kInvalidPipeMessage));
  SecretBytes body(length);
  co_await read_pipe_bytes(pipe, std::span(body.data(), body.size()));
  co_return body;
}

}  // namespace qb::console
