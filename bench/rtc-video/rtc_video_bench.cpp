// Reassembly throughput of the remote video reader over a prepared packet stream. Frames are
// packetized once by the stack's VP8 packetizer (1200-byte packets, picture IDs on), then fed
// to a fresh reassembler per run; items per second are frames delivered.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtc/video_reassembly.h"
#include "rtcstack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrames = 300;  // ten seconds at 30 frames per second

std::vector<Bytes> packetize(std::size_t frame_size) {
  rtcstack_handle packetizer = 0;
  if (rtcstack_packetizer_new_vp8(1200, 96, 0x1234, 1, 90000, &packetizer, nullptr) != RTCSTACK_OK)
    throw std::runtime_error("packetizer");
  std::vector<Bytes> packets;
  Bytes frame(frame_size);
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 + f);
    rtcstack_packet_list list{};
    if (rtcstack_packetizer_packetize(packetizer, frame.data(), frame.size(), 3000, &list, nullptr) != RTCSTACK_OK)
      throw std::runtime_error("packetize");
    for (std::size_t p = 0; p < list.count; ++p) {
      const auto* data = reinterpret_cast<const std::uint8_t*>(list.packets[p].data);
      packets.emplace_back(data, data + list.packets[p].len);
    }
    rtcstack_packet_list_free(&list);
  }
  rtcstack_release(packetizer);
  return packets;
}

// A sample source that never yields: measures the fast assembler alone.
class NoSamples final : public qb::rtc::SampleSource {
 public:
  void push(std::span<const std::uint8_t>) override {}
  std::optional<qb::rtc::Sample> pop() override { return std::nullopt; }
};

void run(benchmark::State& state, bool with_sample_builder) {
  const std::vector<Bytes> packets = packetize(static_cast<std::size_t>(state.range(0)));
  std::int64_t frames = 0;
  for (auto _ : state) {
    qb::rtc::VideoCounters counters;
    std::unique_ptr<qb::rtc::SampleSource> samples;
    if (with_sample_builder) samples = qb::rtc::make_stack_sample_builder();
    else samples = std::make_unique<NoSamples>();
    std::int64_t delivered = 0;
    qb::rtc::VideoReassembler reassembler(counters, std::move(samples), 0x1234, [&](qb::rtc::ReceivedFrame frame) {
      benchmark::DoNotOptimize(frame.data->data());
      ++delivered;
      return true;
    });
    for (const Bytes& packet : packets) reassembler.handle_packet(packet);
    if (delivered != static_cast<std::int64_t>(kFrames)) state.SkipWithError("frames were lost");
    frames += delivered;
  }
  state.SetItemsProcessed(frames);
  state.counters["packets_per_frame"] = static_cast<double>(packets.size()) / kFrames;
}

void BM_ReassembleBothRoads(benchmark::State& state) { run(state, true); }
void BM_ReassembleFastRoadOnly(benchmark::State& state) { run(state, false); }

}  // namespace

// Frame sizes: a small delta frame, a typical one and a keyframe of a busy 1080p screen.
BENCHMARK(BM_ReassembleBothRoads)->Arg(4000)->Arg(30000)->Arg(250000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReassembleFastRoadOnly)->Arg(4000)->Arg(30000)->Arg(250000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
