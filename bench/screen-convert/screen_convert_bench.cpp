// The changed-tile conversion of a 1920x1080 frame, plain and AVX2, side by side with libyuv's
// ARGBToI420 (which converts the whole frame every time) in every iteration. Each conversion has
// its own frame buffer, edited in place before each call as a capture rewrites its DIB section:
//   first      no previous frame, every stripe converted: the same work as libyuv's
//   full       every pixel changed since the previous frame (a full repaint): compare, keep, convert
//   ten        10 % of the tiles changed, a glyph-sized patch in each
//   unchanged  nothing changed: the comparison of the two frames alone, which every call pays
// The counters are the median milliseconds of each and the ratios the goals are read from: AVX2
// whole-frame conversion at least as fast as libyuv (avx2_first_over_libyuv; avx2_full also
// compares with and keeps the previous frame, which libyuv does not), and 10 % changed at most
// 15 % of a full frame (*_ten_over_full), of which avx2_unchanged_over_full is the comparison's
// share. Argument 1 runs the conversions one after another (each finds the caches as the others
// left them); 8 repeats each eight times in a row.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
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

// The pixels of a 20 x 8 patch (a few typed characters) in every tenth tile, spread over the
// frame.
std::vector<std::size_t> typed_pixels(std::mt19937& random) {
  const std::uint64_t columns = (kWidth + 63) / 64, stripes = (kHeight + 15) / 16;
  std::vector<std::uint64_t> tiles(columns * stripes);
  for (std::uint64_t i = 0; i < tiles.size(); ++i) tiles[i] = i;
  std::shuffle(tiles.begin(), tiles.end(), random);
  tiles.resize(tiles.size() / 10);
  std::vector<std::size_t> pixels;
  for (const std::uint64_t tile : tiles) {
    const std::uint64_t x = tile % columns * 64 + 20, y = tile / columns * 16 + 4;
    for (std::uint64_t r = y; r < std::min(y + 8, kHeight); ++r) {
      for (std::uint64_t c = x; c < std::min(x + 20, kWidth); ++c) pixels.push_back(r * kWidth + c);
    }
  }
  return pixels;
}

// One conversion as an encoder meets it: its frame buffer is edited in place before each call,
// as a capture rewrites its DIB section, and every edit undoes the one before, so each call
// sees the same change. Only the conversion is timed.
class Conversion {
 public:
  using Edit = std::function<void(Frame&)>;
  using Run = std::function<void(const Frame& current, std::uint32_t* previous, Planes& planes)>;
  Conversion(const Frame& base, bool keeps_previous, Edit edit, Run run)
      : current_(base), previous_(keeps_previous ? base : Frame()), edit_(std::move(edit)), run_(std::move(run)) {}
  Clock::duration operator()() {
    edit_(current_);
    const auto start = Clock::now();
    run_(current_, previous_.empty() ? nullptr : previous_.data(), planes_);
    return Clock::now() - start;
  }

 private:
  Frame current_, previous_;
  Planes planes_;
  Edit edit_;
  Run run_;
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
  const std::vector<std::size_t> typed = typed_pixels(random);
  const Conversion::Edit repaint = [](Frame& frame) {
    for (auto& pixel : frame) pixel ^= 0x00010101;
  };
  const Conversion::Edit type = [&typed](Frame& frame) {
    for (const std::size_t i : typed) frame[i] ^= 0x00FFFFFF;
  };
  const Conversion::Edit none = [](Frame&) {};

  const std::pair<const char*, Convert> versions[] = {{"scalar", qb::screen::convert_changed_tiles_scalar},
                                                      {"avx2", qb::screen::convert_changed_tiles_avx2}};
  std::map<std::string, Conversion> runs;
  for (const auto& [name, convert] : versions) {
    const auto run = [convert](const Frame& current, std::uint32_t* previous, Planes& planes) {
      benchmark::DoNotOptimize(convert(current, previous, kWidth, planes.view(), nullptr));
    };
    runs.emplace(std::string(name) + "_first", Conversion(base, false, repaint, run));
    runs.emplace(std::string(name) + "_full", Conversion(base, true, repaint, run));
    runs.emplace(std::string(name) + "_ten", Conversion(base, true, type, run));
    runs.emplace(std::string(name) + "_unchanged", Conversion(base, true, none, run));
  }
  runs.emplace("libyuv", Conversion(base, false, repaint, [](const Frame& current, std::uint32_t*, Planes& planes) {
                 libyuv::ARGBToI420(reinterpret_cast<const std::uint8_t*>(current.data()), kWidth * 4, planes.y.data(),
                                    kWidth, planes.u.data(), kWidth / 2, planes.v.data(), kWidth / 2, kWidth, kHeight);
               }));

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
  state.counters["avx2_unchanged_over_full"] = ms["avx2_unchanged"] / ms["avx2_full"];
  state.counters["scalar_full_over_avx2_full"] = ms["scalar_full"] / ms["avx2_full"];
}
BENCHMARK(BM_Convert1080p)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
