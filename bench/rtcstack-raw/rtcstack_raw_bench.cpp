// Data-channel throughput, message round trip and video frame delivery between two peer
// connections in one process over 127.0.0.1, using only the bridge's C interface.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "rtcstack/test_peer.h"

namespace {

using namespace qb::rtcstack_test;

// Counts what arrives on one channel, and on an echoing channel sends every message back.
struct CountingSink : Recorder {
  uint64_t messages = 0;
  uint64_t bytes = 0;
  int opens = 0;
  rtcstack_handle echo_on = 0;

  static rtcstack_dc_callbacks callbacks() {
    rtcstack_dc_callbacks c{};
    c.open = [](void* user) noexcept {
      auto* self = static_cast<CountingSink*>(user);
      self->note([&] { ++self->opens; });
    };
    c.message = [](void* user, const uint8_t* data, size_t len, int is_text) noexcept {
      auto* self = static_cast<CountingSink*>(user);
      if (self->echo_on != 0) rtcstack_dc_send(self->echo_on, data, len, is_text, nullptr);
      self->note([&] {
        ++self->messages;
        self->bytes += len;
      });
    };
    c.buffered_amount_low = [](void* user) noexcept {
      static_cast<CountingSink*>(user)->note([] {});
    };
    return c;
  }
  void install(rtcstack_handle channel) {
    Error e;
    rtcstack_dc_callbacks c = callbacks();
    check(rtcstack_dc_set_callbacks(channel, &c, this, e), e, "set callbacks");
  }
};

// A connected pair with one channel from the host to the operator; the operator side gets its
// sink when the channel is announced.
struct Pair {
  CountingSink host_sink, op_sink;
  TestPeer host, op;
  Handle channel;
  rtcstack_handle op_channel = 0;

  explicit Pair(bool echo) {
    op.sink.auto_install = false;
    Error e;
    check(rtcstack_pc_create_data_channel(host.pc.get(), str("files-v1"), nullptr, channel.out(), e), e,
          "channel");
    check(rtcstack_dc_set_buffered_amount_low_threshold(channel.get(), kLow, e), e, "threshold");
    host_sink.install(channel.get());
    negotiate(host, op);
    if (!op.sink.wait([&] { return !op.sink.channels.empty(); })) throw std::runtime_error("no channel");
    op_channel = op.sink.read([&] { return op.sink.channels[0].first; });
    if (echo) op_sink.echo_on = op_channel;
    op_sink.install(op_channel);
    if (!host_sink.wait([&] { return host_sink.opens == 1; })) throw std::runtime_error("not open");
  }

  uint64_t queued() {
    uint64_t amount = 0;
    rtcstack_dc_buffered_amount(channel.get(), &amount, nullptr);
    return amount;
  }

  // Sends one message, first waiting while more than kHigh bytes are queued.
  void send_paced(const std::string& message) {
    if (queued() > kHigh) host_sink.wait([&] { return queued() <= kHigh; }, 5s);
    Error e;
    check(rtcstack_dc_send(channel.get(), reinterpret_cast<const uint8_t*>(message.data()), message.size(), 0, e),
          e, "send");
  }

  static constexpr uint64_t kHigh = 1 << 20;
  static constexpr uint64_t kLow = 256 << 10;
};

void BM_DataChannelThroughput(benchmark::State& state) {
  Pair pair(false);
  const std::string message = pattern(size_t(state.range(0)), 1);
  constexpr int kBatch = 64;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) pair.send_paced(message);
    sent += kBatch;
    if (!pair.op_sink.wait([&] { return pair.op_sink.messages >= sent; })) {
      state.SkipWithError("messages did not arrive");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(sent * message.size()));
  state.SetItemsProcessed(int64_t(sent));
}
BENCHMARK(BM_DataChannelThroughput)->Arg(1024)->Arg(16384)->Arg(65535)->UseRealTime();

void BM_MessageRoundTrip(benchmark::State& state) {
  Pair pair(true);
  const std::string message = pattern(size_t(state.range(0)), 2);
  uint64_t done = 0;
  for (auto _ : state) {
    pair.send_paced(message);
    ++done;
    if (!pair.host_sink.wait([&] { return pair.host_sink.messages >= done; })) {
      state.SkipWithError("no echo");
      break;
    }
  }
  state.SetItemsProcessed(int64_t(done));
}
BENCHMARK(BM_MessageRoundTrip)->Arg(16)->Arg(1024)->Arg(16384)->UseRealTime();

// Counts the RTP packets that reach the operator.
struct PacketCount : Recorder {
  uint64_t packets = 0;
  static int on_packet(void* user, const uint8_t*, size_t, const rtcstack_rtp_header*) noexcept {
    auto* self = static_cast<PacketCount*>(user);
    self->note([&] { ++self->packets; });
    return 1;
  }
};

void BM_VideoFrameDelivery(benchmark::State& state) {
  PacketCount arrived;
  TestPeer host, op;
  op.sink.auto_read = false;
  Error e;
  Handle track, sender, packetizer;
  rtcstack_codec_capability vp8{str("video/VP8"), 0, 0, str("")};
  check(rtcstack_track_local_new(&vp8, str("screen"), str("quillbeam"), track.out(), e), e, "track");
  check(rtcstack_pc_add_track(host.pc.get(), track.get(), sender.out(), e), e, "add track");
  check(rtcstack_packetizer_new_vp8(1200, 0, 0, 1, 90000, packetizer.out(), e), e, "packetizer");
  negotiate(host, op);
  host.wait_connected();

  const std::string frame = pattern(size_t(state.range(0)), 3);
  uint64_t sent = 0, lost = 0;
  bool reading = false;
  for (auto _ : state) {
    size_t written = 0;
    check(rtcstack_packetizer_write_frame(packetizer.get(), track.get(), reinterpret_cast<const uint8_t*>(frame.data()),
                                          frame.size(), 3000, &written, e), e, "write frame");
    sent += written;
    if (!reading) {
      // The track shows up with its first packet; read it from then on.
      if (!op.sink.wait([&] { return !op.sink.tracks.empty(); })) {
        state.SkipWithError("no track");
        break;
      }
      rtcstack_handle remote = op.sink.read([&] { return op.sink.tracks[0].handle; });
      check(rtcstack_track_remote_read(remote, &PacketCount::on_packet, nullptr, &arrived, e), e, "read");
      reading = true;
    }
    // A frame counts as delivered once all its packets are in. A burst bigger than the socket
    // buffers loses packets, and those older than the NACK history are never resent: after a
    // second they count as lost and the count starts again from what arrived.
    if (!arrived.wait([&] { return arrived.packets >= sent; }, 1s)) {
      uint64_t got = arrived.read([&] { return arrived.packets; });
      lost += sent - got;
      sent = got;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["lost_packets"] = double(lost);
}
BENCHMARK(BM_VideoFrameDelivery)->Arg(1000)->Arg(30000)->Arg(100000)->Arg(200000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
