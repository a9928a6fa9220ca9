// The host's screen pipeline at 1920x1080 without capture: each frame of a synthetic desktop goes
// through encode_frame (changed-tile conversion and VP8 encoding) as the screen cycle would give
// it, with the "auto" stream profile of a 1080p monitor (4.5 Mbit/s, 20 frames per second,
// refine) and a clock that advances one frame interval per frame. Three kinds of edit:
//   typing    one character cell (8 x 16) drawn per frame in an editor window
//   scroll    a browser window's content moved up by 16 rows, a new line of text below
//   repaint   the whole desktop redrawn with every window moved
// Each runs twice: free, and held to one processor with libvpx's threads (two at this size, as the
// encoder configures them). Counters: the median wall milliseconds of encode_frame and the frames
// per second they make, the median processor milliseconds of all threads per frame (cpu_ms; its
// inverse is the frame rate one core's worth of time gives), the conversion's own median on the
// same frames, and the mean bytes per frame (keyframes included).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "screen/display_encoder.h"
#include "screen/tile_convert.h"
#include "support/desktop.h"
#include "support/median.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using qb::bench::Desktop;
using qb::bench::Edit;
using qb::bench::kHeight;
using qb::bench::kWidth;
using qb::bench::median_ms;

constexpr std::uint64_t kFps = qb::bench::kAutoFps, kBitrate = qb::bench::kAutoBitrate;
constexpr qb::screen::EncoderSettings kAuto = qb::bench::kAutoSettings;

// Holds this thread, and the threads it starts meanwhile (libvpx's), to the processor it runs on;
// the old set is restored at the end.
class OneProcessor {
 public:
  OneProcessor() {
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) throw std::runtime_error("sched_getaffinity failed");
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) throw std::runtime_error("sched_setaffinity failed");
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_;
};

Clock::duration process_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                     std::chrono::nanoseconds(now.tv_nsec));
}

void BM_Encode1080p(benchmark::State& state) {
  const auto edit = static_cast<Edit>(state.range(0));
  try {
    std::optional<OneProcessor> pinned;
    if (state.range(1)) pinned.emplace();
    auto encoder = qb::screen::new_display_encoder({"DISPLAY1", 1920, 1080, 0, 0, true}, kAuto, kFps, kBitrate, false);
    Desktop desktop;
    // The conversion alone, on the same frames, for its share of the time.
    std::vector<std::uint32_t> previous = desktop.pixels;
    std::vector<std::uint8_t> y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4);
    const qb::screen::I420Planes planes{y, u, v};
    qb::screen::convert_changed_tiles(desktop.pixels, nullptr, kWidth, planes, nullptr);

    Clock::time_point now = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(1s) / kFps;
    encoder->frame = desktop.pixels;
    qb::screen::encode_frame(*encoder, false, false, kBitrate, now, false, nullptr);  // the first keyframe

    std::vector<Clock::duration> encode_times, cpu_times, convert_times;
    std::uint64_t frames = 0, bytes = 0, n = 0;
    for (auto _ : state) {
      ++n;
      qb::bench::apply_edit(desktop, edit, n);
      const auto convert_start = Clock::now();
      benchmark::DoNotOptimize(
          qb::screen::convert_changed_tiles(desktop.pixels, previous.data(), kWidth, planes, nullptr));
      convert_times.push_back(Clock::now() - convert_start);

      encoder->frame = desktop.pixels;
      now += interval;
      const auto start = Clock::now();
      const auto cpu_start = process_time();
      const auto packets = qb::screen::encode_frame(*encoder, false, false, kBitrate, now, false, nullptr);
      cpu_times.push_back(process_time() - cpu_start);
      encode_times.push_back(Clock::now() - start);
      for (const auto& packet : packets) bytes += packet.size();
      ++frames;
    }
    const double encode_ms = median_ms(encode_times);
    state.counters["encode_ms"] = encode_ms;
    state.counters["fps"] = 1000.0 / encode_ms;
    state.counters["cpu_ms"] = median_ms(cpu_times);
    state.counters["convert_ms"] = median_ms(convert_times);
    state.counters["bytes_per_frame"] = frames ? static_cast<double>(bytes) / static_cast<double>(frames) : 0.0;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_Encode1080p)
    ->ArgNames({"typing_scroll_repaint", "one_processor"})
    ->ArgsProduct({qb::bench::kEditArgs, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
