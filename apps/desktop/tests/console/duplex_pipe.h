// Two connected pipe ends in memory: what one end writes the other reads, in order; releasing an
// end is its close, which the other end reads as the end of the stream.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "console/pipe_stream.h"

namespace qb::console {

class DuplexEnd final : public PipeStream {
 public:
  DuplexEnd(QueueSender<std::string> out, QueueReceiver<std::string> in) : out_(std::move(out)), in_(std::move(in)) {}

  Task<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    if (offset_ == pending_.size()) {
      std::optional<std::string> chunk = co_await in_.recv();
      if (!chunk) co_return 0;
      pending_ = std::move(*chunk);
      offset_ = 0;
    }
    const std::size_t n = std::min(buffer.size(), pending_.size() - offset_);
    std::copy_n(pending_.data() + offset_, n, buffer.data());
    offset_ += n;
    co_return n;
  }

  Task<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (out_.try_send(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())) != SendStatus::Ok) {
      throw Error("broken pipe");
    }
    co_return bytes.size();
  }

 private:
  QueueSender<std::string> out_;
  QueueReceiver<std::string> in_;
  std::string pending_;
  std::size_t offset_ = 0;
};

inline std::pair<std::unique_ptr<DuplexEnd>, std::unique_ptr<DuplexEnd>> duplex_pipe() {
  auto [a_tx, a_rx] = make_queue<std::string>(1 << 20);
  auto [b_tx, b_rx] = make_queue<std::string>(1 << 20);
  return {std::make_unique<DuplexEnd>(std::move(a_tx), std::move(b_rx)),
          std::make_unique<DuplexEnd>(std::move(b_tx), std::move(a_rx))};
}

}  // namespace qb::console
