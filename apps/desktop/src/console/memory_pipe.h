// A pipe end in memory, for the native tests and the fuzz target of the pipe readers: reads
// come from a fixed byte string in pieces of at most `chunk` bytes, writes are collected.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "console/pipe_stream.h"

namespace qb::console {

class MemoryPipe final : public PipeStream {
 public:
  explicit MemoryPipe(std::string input = {}, std::size_t chunk = std::numeric_limits<std::size_t>::max())
      : input_(std::move(input)), chunk_(chunk) {}

  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    const std::size_t n = std::min({buffer.size(), chunk_, input_.size() - read_});
    std::copy_n(input_.data() + read_, n, buffer.data());
    read_ += n;
    co_return n;
  }

  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    const std::size_t n = std::min({bytes.size(), chunk_, write_room_ - written_.size()});
    written_.append(reinterpret_cast<const char*>(bytes.data()), n);
    co_return n;
  }

  // Writes beyond `bytes` in total take nothing, as on a pipe whose other end stopped taking.
  void limit_writes(std::size_t bytes) { write_room_ = bytes; }
  const std::string& written() const { return written_; }
  // How much of the input has been read.
  std::size_t consumed() const { return read_; }

 private:
  std::string input_;
  std::size_t chunk_;
  std::size_t read_ = 0;
  std::string written_;
  std::size_t write_room_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace qb::console
