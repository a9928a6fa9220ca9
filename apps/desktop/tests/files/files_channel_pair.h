// A real files-v1 channel on loopback for the engine's tests: the engine works on the host's end,
// and the test reads what reached the other end, in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"

namespace qb::files::test {

struct Received {
  bool is_text = false;
  std::string bytes;
  bool operator==(const Received&) const = default;
};

class ChannelPair {
 public:
  ChannelPair() {
    rtc::keep_peer_traffic_on_loopback(true);
    rtc::PeerHandlers op_handlers;
    op_handlers.data_channel = [this](rtc::DataChannelPtr channel) {
      rtc::ChannelHandlers handlers;
      handlers.message = [this](std::span<const std::uint8_t> bytes, bool is_text) {
        std::lock_guard lock(mutex_);
        received_.push_back({is_text, std::string(bytes.begin(), bytes.end())});
        changed_.notify_all();
      };
      channel->set_handlers(std::move(handlers));
      std::lock_guard lock(mutex_);
      far_ = std::move(channel);
      changed_.notify_all();
    };
    host_ = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, {});
    op_ = rtc::PeerConnection::create(rt.executor(), rtc::PeerConfiguration{}, std::move(op_handlers));
    channel = host_->create_data_channel("files-v1");
    rt.block_on(rtc::testing::negotiate(host_, op_, false, nullptr));
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kLimit, [&] { return far_ != nullptr; })) throw std::runtime_error("no channel");
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!channel->is_open()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("channel not open");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~ChannelPair() {
    rt.block_on(host_->close());
    rt.block_on(op_->close());
  }

  // Everything the far end received up to the marker that this call sends last, marker excluded:
  // the channel is ordered, so nothing sent before it is still under way.
  std::vector<Received> drain() {
    const std::string marker = "{\"type\":\"test-marker-" + std::to_string(++markers_) + "\"}";
    channel->send_text(marker);
    std::unique_lock lock(mutex_);
    const bool arrived = changed_.wait_for(lock, kLimit, [&] {
      return !received_.empty() && received_.back().bytes == marker;
    });
    if (!arrived) throw std::runtime_error("the marker did not arrive");
    std::vector<Received> out(received_.begin(), received_.end() - 1);
    received_.clear();
    return out;
  }

  // Waits until the far end received a message equal to `text`; everything up to it is returned.
  std::vector<Received> wait_for_text(const std::string& text) {
    std::unique_lock lock(mutex_);
    const bool arrived = changed_.wait_for(lock, kLimit, [&] {
      for (const Received& r : received_) {
        if (r.is_text && r.bytes == text) return true;
      }
      return false;
    });
    if (!arrived) throw std::runtime_error("never arrived: " + text);
    std::vector<Received> out;
    while (!received_.empty()) {
      out.push_back(received_.front());
      received_.erase(received_.begin());
      if (out.back().is_text && out.back().bytes == text) break;
    }
    return out;
  }

  Runtime rt{2};
  rtc::DataChannelPtr channel;  // the engine's end

 private:
  static constexpr std::chrono::seconds kLimit{30};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  rtc::DataChannelPtr far_;
  rtc::PeerConnectionPtr host_, op_;
  int markers_ = 0;
};

inline Received text(std::string bytes) { return {true, std::move(bytes)}; }

// Counts the wake-ups of finished jobs and lets the test wait for the next one.
class Wakes {
 public:
  std::function<void()> hook() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  // Waits until `n` wake-ups have come in all.
  void wait_for(int n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; })) {
      throw std::runtime_error("the job never finished");
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace qb::files::test
