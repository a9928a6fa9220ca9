// The bridge's own data-channel path, for benchmarks that measure the program against it: a
// host channel "files-v1" and the channel the operator receives, over the C interface alone, with
// the arrivals counted at each end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>

#include <rtcstack.h>

#include "rtcstack/test_peer.h"

namespace qb::bench {

namespace raw = qb::rtcstack_test;

inline constexpr std::chrono::seconds kWait{10};

// Messages that reached one end; filled on the stack's threads, waited for on the bench thread.
class Arrivals {
 public:
  void add(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      ++messages_;
      bytes_ += bytes;
    }
    changed_.notify_all();
  }
  bool wait_for(std::uint64_t messages) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return messages_ >= messages; });
  }
  std::uint64_t messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t messages_ = 0;
  std::uint64_t bytes_ = 0;
};

// The raw path: the same channel and the same work in the callbacks, over the C interface.
struct RawEnd {
  Arrivals arrivals;
  rtcstack_handle echo_on = 0;

  static void on_message(void* user, const uint8_t* data, size_t len, int is_text) noexcept {
    auto* self = static_cast<RawEnd*>(user);
    if (self->echo_on != 0) rtcstack_dc_send(self->echo_on, data, len, is_text, nullptr);
    self->arrivals.add(len);
  }
  void install(rtcstack_handle channel) {
    rtcstack_dc_callbacks callbacks{};
    callbacks.message = &RawEnd::on_message;
    raw::Error e;
    raw::check(rtcstack_dc_set_callbacks(channel, &callbacks, this, e), e, "set callbacks");
  }
};

class RawPair {
 public:
  explicit RawPair(bool echo) {
    op_.sink.auto_install = false;
    channel_ = raw::make_channel(host_, "files-v1");
    at_host_.install(channel_.get());
    raw::negotiate(host_, op_);
    if (!op_.sink.wait([&] { return !op_.sink.channels.empty(); }, kWait)) throw std::runtime_error("no channel");
    rtcstack_handle op_channel = op_.sink.read([&] { return op_.sink.channels[0].first; });
    if (echo) at_op_.echo_on = op_channel;
    at_op_.install(op_channel);
    if (!raw::eventually([&] { return rtcstack_dc_ready_state(channel_.get()) == RTCSTACK_DC_OPEN; }, kWait)) {
      throw std::runtime_error("channel not open");
    }
  }

  void send(std::span<const std::uint8_t> message) {
    raw::Error e;
    raw::check(rtcstack_dc_send(channel_.get(), message.data(), message.size(), 0, e), e, "send");
  }
  Arrivals& at_op() { return at_op_.arrivals; }
  Arrivals& at_host() { return at_host_.arrivals; }

 private:
  // The ends outlive the peers: the peers' destructors close the connections first.
  RawEnd at_op_, at_host_;
  raw::TestPeer host_, op_;
  raw::Handle channel_;
};

}  // namespace qb::bench
