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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "screen/display_encoder.h"
#include "screen/tile_convert.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kWidth = 1920, kHeight = 1080, kFps = 20, kBitrate = 4'500'000;
constexpr qb::screen::EncoderSettings kAuto{1, true, false};

struct Rect {
  std::uint64_t x, y, w, h;
};

// A desktop: wallpaper, a taskbar, an editor window and a browser window with text.
class Desktop {
 public:
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(kWidth * kHeight);

  explicit Desktop(std::uint64_t offset = 0) { paint(offset); }

  // Everything drawn again, the windows moved by `offset` pixels.
  void paint(std::uint64_t offset) {
    for (std::uint64_t y = 0; y < kHeight; ++y) {
      for (std::uint64_t x = 0; x < kWidth; ++x) {
        at(x, y) = 0x00204060u + static_cast<std::uint32_t>(((x + offset) / 8 + y / 6) & 0x3F) * 0x010101u;
      }
    }
    fill({0, kHeight - 40, kWidth, 40}, 0x00303030);
    editor_ = {160 + offset % 200, 90, 900, 800};
    browser_ = {980 - offset % 200, 140, 820, 820};
    window(editor_);
    window(browser_);
    for (std::uint64_t line = 0; line * 16 + 48 < browser_.h; ++line) text_line(browser_, 40 + line * 16, line);
    cursor_ = 0;
  }

  // The next character cell of the editor, wrapping at the window's edge and its foot.
  void type(std::uint64_t n) {
    const std::uint64_t columns = (editor_.w - 32) / 8, rows = (editor_.h - 48) / 16;
    const std::uint64_t cell = cursor_++ % (columns * rows);
    glyph(editor_.x + 16 + cell % columns * 8, editor_.y + 40 + cell / columns * 16, n);
  }

  // The browser's content up by one line, a new line at its foot.
  void scroll(std::uint64_t n) {
    const std::uint64_t top = browser_.y + 32, bottom = browser_.y + browser_.h - 8;
    for (std::uint64_t y = top; y + 16 < bottom; ++y) {
      std::memcpy(&at(browser_.x + 4, y), &at(browser_.x + 4, y + 16), (browser_.w - 8) * sizeof(std::uint32_t));
    }
    fill({browser_.x + 4, bottom - 16, browser_.w - 8, 16}, 0x00FFFFFF);
    text_line(browser_, bottom - 16 - browser_.y, n);
  }

 private:
  std::uint32_t& at(std::uint64_t x, std::uint64_t y) { return pixels[y * kWidth + x]; }

  void fill(Rect r, std::uint32_t colour) {
    for (std::uint64_t y = r.y; y < r.y + r.h; ++y) std::fill_n(&at(r.x, y), r.w, colour);
  }

  void window(Rect r) {
    fill(r, 0x00FFFFFF);
    fill({r.x, r.y, r.w, 28}, 0x00D0D8E8);  // title bar
  }

  // A character-like pattern of dark pixels, different for every `n`.
  void glyph(std::uint64_t x, std::uint64_t y, std::uint64_t n) {
    std::uint64_t bits = (n + 1) * 0x9E3779B97F4A7C15ull;
    for (std::uint64_t r = 3; r < 13; ++r) {
      for (std::uint64_t c = 1; c < 7; ++c) {
        bits = bits * 6364136223846793005ull + 1442695040888963407ull;
        at(x + c, y + r) = (bits >> 61) < 3 ? 0x00101010 : 0x00FFFFFF;
      }
    }
  }

  void text_line(Rect r, std::uint64_t row, std::uint64_t n) {
    const std::uint64_t length = 40 + n * 37 % 50;
    for (std::uint64_t i = 0; i < length && 16 + i * 8 + 8 < r.w; ++i) {
      if ((n + i) % 7 != 0) glyph(r.x + 16 + i * 8, r.y + row, n * 131 + i);
    }
  }

  Rect editor_{}, browser_{};
  std::uint64_t cursor_ = 0;
};

enum class Edit { kTyping, kScroll, kRepaint };

double median_ms(std::vector<Clock::duration> times) {
  std::sort(times.begin(), times.end());
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const std::size_t n = times.size();
  return n % 2 ? ms(times[n / 2]) : (ms(times[n / 2 - 1]) + ms(times[n / 2])) / 2;
}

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
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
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
      switch (edit) {
        case Edit::kTyping:
          desktop.type(n);
          break;
        case Edit::kScroll:
          desktop.scroll(n);
          break;
        case Edit::kRepaint:
          desktop.paint(n * 8);
          break;
      }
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
    ->ArgsProduct({{static_cast<int>(Edit::kTyping), static_cast<int>(Edit::kScroll), static_cast<int>(Edit::kRepaint)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
