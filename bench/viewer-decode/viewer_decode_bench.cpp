// The viewer's decode step on 1080p frames from the host's display encoder: a synthetic desktop
// in which a window moves and text is typed, one frame every 33 ms, decoded and converted into
// the 32-bit picture as the viewer does it. Reported: the median milliseconds per frame and the
// frames per second of the whole stream, and the conversion alone (ours as the viewer picks it,
// its SSE2 version, then libyuv's I420ToARGB on the same planes, in turn) with the ratio ours /
// libyuv.
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "screen/display_encoder.h"
#include "support/median.h"
#include "viewer/i420_to_rgb.h"
#include "viewer/i420_to_rgb_rows.h"
#include "viewer/vp8_decoding.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using qb::bench::median_ms;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 90;
constexpr std::uint64_t kBitrate = 4'500'000;

// A desktop: a wallpaper gradient, a taskbar, a window that moves a little every frame and a
// line of "text" that grows.
void paint_desktop(std::vector<std::uint32_t>& frame, int step) {
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      frame[y * kWidth + x] = y >= kHeight - 40 ? 0x00202830 : (0x00103050 + (x * 64 / kWidth << 8) + y * 64 / kHeight);
  const std::uint32_t left = 300 + static_cast<std::uint32_t>(step) * 6, top = 200 + static_cast<std::uint32_t>(step) * 2;
  for (std::uint32_t y = top; y < top + 500; ++y)
    for (std::uint32_t x = left; x < left + 800; ++x) frame[y * kWidth + x] = y < top + 30 ? 0x00305080 : 0x00F4F4F4;
  for (int c = 0; c < step; ++c)
    for (std::uint32_t y = top + 60; y < top + 76; ++y)
      for (std::uint32_t x = left + 20 + c * 9; x < left + 27 + c * 9 && x < left + 780; ++x)
        if ((x + y) % 3) frame[y * kWidth + x] = 0x00101010;
}

struct Stream {
  std::vector<qb::viewer::EncodedFrame> frames;
  std::vector<std::uint8_t> y, u, v;  // the last frame's planes, as the host converted them
};

Stream host_stream() {
  auto encoder = qb::screen::new_display_encoder({"DISPLAY1", static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight), 0, 0, true}, {1, false, false}, 30,
                                                 kBitrate, false);
  Stream stream;
  encoder->frame.resize(std::size_t{kWidth} * kHeight);
  const qb::screen::Instant origin = qb::screen::Instant{} + 1000h;
  for (int i = 0; i < kFrames; ++i) {
    paint_desktop(encoder->frame, i);
    qb::screen::Packets packets = qb::screen::encode_frame(*encoder, false, false, kBitrate, origin + i * 33ms, false, nullptr);
    for (auto& packet : packets)
      stream.frames.push_back({std::make_shared<const std::vector<std::uint8_t>>(std::move(packet)),
                               static_cast<std::uint32_t>(i * 2970), 1, false});
  }
  stream.y = encoder->y_plane;
  stream.u = encoder->u_plane;
  stream.v = encoder->v_plane;
  return stream;
}

void BM_ViewerDecode1080p(benchmark::State& state) {
  const Stream stream = host_stream();
  std::vector<Clock::duration> per_frame, ours, sse2, theirs;
  std::vector<std::uint32_t> ours_out(std::size_t{kWidth} * kHeight), theirs_out(ours_out.size());
  const qb::viewer::I420Planes planes{stream.y.data(), stream.u.data(), stream.v.data(), kWidth, kWidth / 2, kWidth / 2,
                                      kWidth,          kHeight};
  std::atomic<std::uint64_t> decoded{0};
  Clock::duration total{};
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto decoding = qb::viewer::create_decoding_state(Clock::now(), [](std::string_view) {});
    const auto stream_start = Clock::now();
    for (const auto& frame : stream.frames) {
      const auto start = Clock::now();
      if (qb::viewer::decode_encoded_frame(decoding, frame, decoded) != 1) {
        state.SkipWithError("a frame of the host's stream gave no picture");
        return;
      }
      per_frame.push_back(Clock::now() - start);
    }
    total += Clock::now() - stream_start;
    frames += static_cast<std::int64_t>(stream.frames.size());
    for (int i = 0; i < 10; ++i) {
      auto start = Clock::now();
      qb::viewer::convert_i420_to_rgb(planes, ours_out.data());
      ours.push_back(Clock::now() - start);
      benchmark::DoNotOptimize(ours_out.data());
      start = Clock::now();
      qb::viewer::convert_i420_rows_sse2(planes, ours_out.data());
      sse2.push_back(Clock::now() - start);
      benchmark::DoNotOptimize(ours_out.data());
      start = Clock::now();
      libyuv::I420ToARGB(stream.y.data(), kWidth, stream.u.data(), kWidth / 2, stream.v.data(), kWidth / 2,
                         reinterpret_cast<std::uint8_t*>(theirs_out.data()), kWidth * 4, kWidth, kHeight);
      theirs.push_back(Clock::now() - start);
      benchmark::DoNotOptimize(theirs_out.data());
    }
  }
  // How far libyuv's rounding lands from the exact formula (its alpha byte left out).
  int worst = 0;
  for (std::size_t i = 0; i < ours_out.size(); ++i)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(static_cast<int>(ours_out[i] >> shift & 0xFF) -
                                       static_cast<int>(theirs_out[i] >> shift & 0xFF)));
  const double decode_ms = median_ms(per_frame), ours_ms = median_ms(ours), theirs_ms = median_ms(theirs);
  state.counters["frame_median_ms"] = decode_ms;
  state.counters["stream_fps"] = static_cast<double>(frames) / std::chrono::duration<double>(total).count();
  state.counters["convert_median_ms"] = ours_ms;
  state.counters["sse2_convert_median_ms"] = median_ms(sse2);
  state.counters["libyuv_median_ms"] = theirs_ms;
  state.counters["convert_over_libyuv"] = ours_ms / theirs_ms;
  state.counters["libyuv_max_channel_diff"] = worst;
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ViewerDecode1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
