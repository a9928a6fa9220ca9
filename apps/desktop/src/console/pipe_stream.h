// One end of a desktop pipe as a byte stream: what the framing and the exchanges read from and
// write to. The Windows pipe (console/desktop_pipe_win.h) and the in-memory pipe of the tests
// (console/memory_pipe.h) implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/runtime.h"

namespace qb::console {

class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Reads at least one byte into `buffer` (not empty) and returns how many; 0 at the end of the
  // stream (the other end closed). Other failures throw.
  virtual Task<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
  // Writes a part of `bytes` (not empty) and returns how many bytes it took; 0 when it took none.
  virtual Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace qb::console
