// The changed-tile conversion of a 1920x1080 frame, plain and AVX2, side by side with libyuv's
// ARGBToI420 (which converts the whole frame every time) in every iteration:
//   first      no previous frame, every stripe converted: the same work as libyuv's
//   full       every tile changed since the previous frame (a full repaint): compare, keep, convert
//   ten        10 % of the tiles changed, a glyph-sized patch in each
// The counters are the median milliseconds of each and the ratios the goals are read from:
// avx2_full / libyuv (at most 1) and ten / full per version (at most 0.15).
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "screen/tile_convert.h"

namespace {

using Clock = std::chrono::steady_clock;
using qb::screen::I420Planes;

constexpr std::uint64_t kWidth = 1920, kHeight = 1080;

using Convert = decltype(&qb::screen::convert_changed_tiles_scalar);

struct Planes {
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kWidth * kHeight);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kWidth * kHeight / 4);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kWidth * kHeight / 4);
  I420Planes view() { return {y, u, v}; }
};

using Frame = std::vector<std::uint32_t>;

Frame random_frame(std::mt19937& random) {
  Frame frame(kWidth * kHeight);
  for (auto& pixel : frame) pixel = random();
  return frame;
}

// `base` with a 20 x 8 patch (a few typed characters) changed in every tenth tile, spread over
// the frame.
Frame with_changed_tiles(const Frame& base, std::mt19937& random) {
  Frame frame = base;
  const std::uint64_t columns = (kWidth + 63) / 64, stripes = (kHeight + 15) / 16;
  std::vector<std::uint64_t> tiles(columns * stripes);
  for (std::uint64_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
  std::shuffle(tiles.begin(), tiles.end(), random);
  tiles.resize(tiles.size() / 10);
  for (const std::uint64_t tile : tiles) {
    const std::uint64_t x = tile % columns * 64 + 20, y = tile / columns * 16 + 4;
    for (std::uint64_t r = y; r < std::min(y + 8, kHeight); ++r) {
      for (std::uint64_t c = x; c < std::min(x + 20, kWidth); ++c) frame[r * kWidth + c] ^= 0x00FFFFFF;
    }
  }
  return frame;
}

// One encoder's conversion that alternates between two frames, so that every call sees the
// difference between them as its change.
class Alternation {
 public:
  Alternation(Convert convert, const Frame& a, const Frame& b) : convert_(convert), frames_{&a, &b}, previous_(a) {}
  Clock::duration run() {
    next_ ^= 1;
    const auto start = Clock::now();
    benchmark::DoNotOptimize(convert_(*frames_[next_], previous_.data(), kWidth, planes_.view(), nullptr));
    return Clock::now() - start;
  }

 private:
  Convert convert_;
  const Frame* frames_[2];
  Frame previous_;
  Planes planes_;
  int next_ = 0;
};

double median_ms(std::vector<Clock::duration> times) {
  std::sort(times.begin(), times.end());
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const std::size_t n = times.size();
  return n % 2 ? ms(times[n / 2]) : (ms(times[n / 2 - 1]) + ms(times[n / 2])) / 2;
}

void BM_Convert1080p(benchmark::State& state) {
  if (!qb::screen::cpu_has_avx2()) {
    state.SkipWithError("this processor has no AVX2");
    return;
  }
  std::mt19937 random(1);
  const Frame base = random_frame(random);
  Frame repainted = base;
  for (auto& pixel : repainted) pixel ^= 0x00010101;
  const Frame typed = with_changed_tiles(base, random);

  const std::pair<const char*, Convert> versions[] = {{"scalar", qb::screen::convert_changed_tiles_scalar},
                                                      {"avx2", qb::screen::convert_changed_tiles_avx2}};
  std::map<std::string, std::function<Clock::duration()>> runs;
  std::deque<Alternation> alternations;
  std::deque<Planes> first_planes;
  for (const auto& [name, convert] : versions) {
    Planes& planes = first_planes.emplace_back();
    runs[std::string(name) + "_first"] = [convert, &base, &planes] {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(convert(base, nullptr, kWidth, planes.view(), nullptr));
      return Clock::now() - start;
    };
    alternations.emplace_back(convert, base, repainted);
    runs[std::string(name) + "_full"] = [&alternation = alternations.back()] { return alternation.run(); };
    alternations.emplace_back(convert, base, typed);
    runs[std::string(name) + "_ten"] = [&alternation = alternations.back()] { return alternation.run(); };
  }
  Planes yuv;
  runs["libyuv"] = [&] {
    const auto start = Clock::now();
    libyuv::ARGBToI420(reinterpret_cast<const std::uint8_t*>(base.data()), kWidth * 4, yuv.y.data(), kWidth,
                       yuv.u.data(), kWidth / 2, yuv.v.data(), kWidth / 2, kWidth, kHeight);
    return Clock::now() - start;
  };

  std::map<std::string, std::vector<Clock::duration>> times;
  const int repeats = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (auto& [name, run] : runs) {
      for (int i = 0; i < repeats; ++i) times[name].push_back(run());
    }
  }
  std::map<std::string, double> ms;
  for (const auto& [name, list] : times) ms[name] = median_ms(list);
  for (const auto& [name, value] : ms) state.counters[name + "_ms"] = value;
  state.counters["avx2_full_over_libyuv"] = ms["avx2_full"] / ms["libyuv"];
  state.counters["avx2_first_over_libyuv"] = ms["avx2_first"] / ms["libyuv"];
  state.counters["avx2_ten_over_full"] = ms["avx2_ten"] / ms["avx2_full"];
  state.counters["scalar_ten_over_full"] = ms["scalar_ten"] / ms["scalar_full"];
  state.counters["scalar_full_over_avx2_full"] = ms["scalar_full"] / ms["avx2_full"];
}
BENCHMARK(BM_Convert1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
