// The frames of the desktop pipes: a 4-byte little-endian body length (1 to 2048) and the body.
// Every body lives in a wiping buffer of exactly its size, so it is zeroed on every path out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/runtime.h"
#include "base/secret.h"
#include "console/pipe_stream.h"

namespace qb::console {

inline constexpr std::size_t kPipeMessageLimit = 2048;

inline constexpr std::string_view kInvalidPipeMessage = "잘못된 화면 서비스 메시지입니다.";
// The stream ended inside the length prefix.
inline constexpr std::string_view kUnexpectedEof = "unexpected end of file";
// The stream ended inside a body or a pixel block.
inline constexpr std::string_view kEarlyEof = "early eof";
// A write that the pipe took no byte of.
inline constexpr std::string_view kWriteZero = "write zero";

// Writes one frame; a body above the limit fails before anything is written. The body is zeroed
// and released when the write ends, however it ends.
Task<> write_pipe_message(PipeStream& pipe, SecretBytes body);

// Reads one frame and returns its body; a length of 0 or above the limit fails before any body
// byte is read. The caller parses the body; the buffer zeroes itself when released.
Task<SecretBytes> read_pipe_message(PipeStream& pipe);

// Fills `buffer` completely from the pipe; "early eof" when the stream ends first.
Task<> read_pipe_bytes(PipeStream& pipe, std::span<std::uint8_t> buffer);

// Writes all of `bytes`; "write zero" when the pipe takes none of what is left.
Task<> write_pipe_bytes(PipeStream& pipe, std::span<const std::uint8_t> bytes);

}  // namespace qb::console
