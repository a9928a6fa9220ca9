// Data-channel throughput and one-message round trip between two peer connections in one process
// over 127.0.0.1, side by side through two paths in every iteration: the program's PeerConnection
// and DataChannel with their handlers, and the bridge's C interface alone. The counters give
// both figures and their ratio (C++ over raw), so the layer's cost is read off one run. Figures
// are medians over the iterations; the benchmark is not part of the test run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "rtc/peer_configuration.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"
#include "rtc-channel/raw_channel_pair.h"
#include "rtcstack/test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qb::bench::Arrivals;
using qb::bench::kWait;
using qb::bench::RawPair;
namespace raw = qb::rtcstack_test;
// A batch of about 256 KiB per path and iteration.
constexpr std::size_t kBatchBytes = 256 << 10;

// The program's path: a host channel "files-v1" and the channel the operator receives, both with
// ChannelHandlers; with `echo` the operator sends every message straight back.
class CppPair {
 public:
  explicit CppPair(bool echo) {
    qb::rtc::keep_peer_traffic_on_loopback(true);
    qb::rtc::PeerHandlers op_handlers;
    op_handlers.data_channel = [this](qb::rtc::DataChannelPtr channel) {
      {
        std::lock_guard lock(mutex_);
        announced_ = std::move(channel);
      }
      changed_.notify_all();
    };
    host_ = qb::rtc::PeerConnection::create(rt_.executor(), qb::rtc::PeerConfiguration{}, {});
    op_ = qb::rtc::PeerConnection::create(rt_.executor(), qb::rtc::PeerConfiguration{}, std::move(op_handlers));
    channel_ = host_->create_data_channel("files-v1");
    qb::rtc::ChannelHandlers back;
    back.message = [this](std::span<const std::uint8_t> bytes, bool) { at_host.add(bytes.size()); };
    channel_->set_handlers(std::move(back));
    rt_.block_on(qb::rtc::testing::negotiate(host_, op_, false, nullptr));

    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kWait, [&] { return announced_ != nullptr; })) throw std::runtime_error("no channel");
    qb::rtc::DataChannel* op_channel = announced_.get();
    qb::rtc::ChannelHandlers handlers;
    handlers.message = [this, op_channel, echo](std::span<const std::uint8_t> bytes, bool is_text) {
      if (echo) op_channel->send(bytes, is_text);
      at_op.add(bytes.size());
    };
    lock.unlock();
    op_channel->set_handlers(std::move(handlers));
    const auto deadline = Clock::now() + kWait;
    while (!channel_->is_open()) {
      if (Clock::now() > deadline) throw std::runtime_error("channel not open");
      std::this_thread::sleep_for(1ms);
    }
  }
  ~CppPair() {
    rt_.block_on(host_->close());
    rt_.block_on(op_->close());
  }

  void send(std::span<const std::uint8_t> message) { channel_->send(message, false); }

  Arrivals at_op, at_host;

 private:
  qb::Runtime rt_{2};
  std::mutex mutex_;
  std::condition_variable changed_;
  qb::rtc::DataChannelPtr announced_;
  qb::rtc::PeerConnectionPtr host_, op_;
  qb::rtc::DataChannelPtr channel_;
};

std::vector<std::uint8_t> message_of(std::size_t size) {
  const std::string bytes = raw::pattern(size, 7);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The median of the times one path took per iteration, in seconds: a retransmission stall of the
// stack's own (a lost datagram waits for its timer, on either path alike) would dominate a sum.
double median_seconds(std::vector<Clock::duration> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 ? seconds(times[n / 2]) : (seconds(times[n / 2 - 1]) + seconds(times[n / 2])) / 2;
}

// Sends one batch from host to operator and waits until all of it arrived; returns the time.
template <class Pair>
Clock::duration send_batch(Pair& pair, Arrivals& arrivals, const std::vector<std::uint8_t>& message, int count,
                           std::uint64_t& expected) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) pair.send(message);
  expected += count;
  if (!arrivals.wait_for(expected)) throw std::runtime_error("messages did not arrive");
  return Clock::now() - start;
}

void BM_ChannelThroughput(benchmark::State& state) {
  const auto message = message_of(static_cast<std::size_t>(state.range(0)));
  const int batch = static_cast<int>(std::max<std::size_t>(1, kBatchBytes / message.size()));
  try {
    CppPair cpp(false);
    RawPair raw_pair(false);
    std::vector<Clock::duration> cpp_times, raw_times;
    std::uint64_t cpp_expected = 0, raw_expected = 0;
    for (auto _ : state) {
      cpp_times.push_back(send_batch(cpp, cpp.at_op, message, batch, cpp_expected));
      raw_times.push_back(send_batch(raw_pair, raw_pair.at_op(), message, batch, raw_expected));
    }
    const double batch_mb = double(batch) * double(message.size()) / 1e6;
    const double cpp_rate = batch_mb / median_seconds(cpp_times);
    const double raw_rate = batch_mb / median_seconds(raw_times);
    state.counters["cpp_MBps"] = cpp_rate;
    state.counters["raw_MBps"] = raw_rate;
    state.counters["cpp_over_raw"] = cpp_rate / raw_rate;
    state.SetBytesProcessed(int64_t(double(cpp_expected + raw_expected) * double(message.size())));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ChannelThroughput)->Arg(1024)->Arg(16384)->Arg(65535)->UseRealTime()->MinTime(0.5);

// One message out and its echo back, alternating between the two paths.
void BM_ChannelRoundTrip(benchmark::State& state) {
  const auto message = message_of(static_cast<std::size_t>(state.range(0)));
  try {
    CppPair cpp(true);
    RawPair raw_pair(true);
    std::vector<Clock::duration> cpp_times, raw_times;
    std::uint64_t cpp_expected = 0, raw_expected = 0;
    for (auto _ : state) {
      cpp_times.push_back(send_batch(cpp, cpp.at_host, message, 1, cpp_expected));
      raw_times.push_back(send_batch(raw_pair, raw_pair.at_host(), message, 1, raw_expected));
    }
    const double cpp_us = median_seconds(cpp_times) * 1e6;
    const double raw_us = median_seconds(raw_times) * 1e6;
    state.counters["cpp_rtt_us"] = cpp_us;
    state.counters["raw_rtt_us"] = raw_us;
    state.counters["cpp_over_raw"] = cpp_us / raw_us;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_ChannelRoundTrip)->Arg(16)->Arg(1024)->Arg(16384)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
