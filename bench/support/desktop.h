// The synthetic 1920x1080 desktop of the screen benchmarks, and its three kinds of edit: a
// character typed in an editor window, a browser window's text scrolled by a line, and the whole
// desktop repainted with every window moved. Deterministic, so that two runs edit alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "screen/display_encoder.h"

namespace qb::bench {

inline constexpr std::uint64_t kWidth = 1920, kHeight = 1080;
// The "auto" stream profile of a 1080p monitor: 20 frames per second, 4.5 Mbit/s, refine on.
inline constexpr std::uint64_t kAutoFps = 20, kAutoBitrate = 4'500'000;
inline constexpr qb::screen::EncoderSettings kAutoSettings{1, true, false};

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
// The three as a benchmark's argument values, in that order.
inline const std::vector<std::int64_t> kEditArgs{static_cast<std::int64_t>(Edit::kTyping),
                                                 static_cast<std::int64_t>(Edit::kScroll),
                                                 static_cast<std::int64_t>(Edit::kRepaint)};

// One edit of `kind`, the `n`th of its run.
inline void apply_edit(Desktop& desktop, Edit kind, std::uint64_t n) {
  switch (kind) {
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
}

}  // namespace qb::bench
