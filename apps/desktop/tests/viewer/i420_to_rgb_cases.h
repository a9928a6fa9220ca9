// The conversion's row code against the one-pixel formula, shared by the native tests and the
// Windows test that runs the mingw build of the AVX2 code under Wine.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "screen/tile_convert.h"
#include "viewer/i420_to_rgb.h"
#include "viewer/i420_to_rgb_rows.h"

namespace qb::viewer::test {

using RowCode = void (*)(const I420Planes&, std::uint32_t*);

// Planes with their own strides, as libvpx hands them out.
struct Planes {
  std::uint32_t w, h;
  std::ptrdiff_t ys, cs;
  std::vector<std::uint8_t> y, u, v;
  Planes(std::uint32_t width, std::uint32_t height, std::ptrdiff_t padding)
      : w(width), h(height), ys(width + padding), cs((width + 1) / 2 + padding),
        y(static_cast<std::size_t>(ys) * height), u(static_cast<std::size_t>(cs) * ((height + 1) / 2)), v(u.size()) {}
  I420Planes view() const { return {y.data(), u.data(), v.data(), ys, cs, cs, w, h}; }
  std::uint32_t expected(std::uint32_t r, std::uint32_t c) const {
    return i420_pixel(y[r * ys + c], u[(r / 2) * cs + c / 2], v[(r / 2) * cs + c / 2]);
  }
};

// Every pixel against the formula; the first few differences are reported.
inline void expect_every_pixel(RowCode convert, const Planes& p) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.w) * p.h, 0xDEADBEEF);
  convert(p.view(), out.data());
  std::size_t wrong = 0;
  for (std::uint32_t r = 0; r < p.h; ++r)
    for (std::uint32_t c = 0; c < p.w; ++c)
      if (out[r * p.w + c] != p.expected(r, c) && wrong++ < 5)
        ADD_FAILURE() << p.w << "x" << p.h << " at (" << c << "," << r << "): " << std::hex << out[r * p.w + c]
                      << " instead of " << p.expected(r, c);
  EXPECT_EQ(wrong, 0u);
}

// Every (Y, U, V): per V, rows run through every Y at every column, columns through every U.
inline void expect_every_colour(RowCode convert) {
  Planes p(512, 256, 0);
  for (std::uint32_t c = 0; c < 256; ++c)
    for (std::uint32_t r = 0; r < 128; ++r) p.u[r * p.cs + c] = static_cast<std::uint8_t>(c);
  for (std::uint32_t r = 0; r < 256; ++r)
    for (std::uint32_t c = 0; c < 512; ++c) p.y[r * p.ys + c] = static_cast<std::uint8_t>(c + r);
  for (int v = 0; v < 256 && !::testing::Test::HasFailure(); ++v) {
    std::fill(p.v.begin(), p.v.end(), static_cast<std::uint8_t>(v));
    expect_every_pixel(convert, p);
  }
}

// Sizes around both step widths, with padded strides and random samples.
inline void expect_odd_sizes(RowCode convert) {
  std::mt19937 random(13);
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{8u, 2u}, std::pair{9u, 5u}, std::pair{17u, 9u},
                      std::pair{31u, 4u}, std::pair{33u, 1u}, std::pair{47u, 3u}, std::pair{63u, 2u}, std::pair{65u, 3u},
                      std::pair{1920u, 3u}}) {
    Planes p(w, h, 13);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
    expect_every_pixel(convert, p);
  }
}

// A check on each row code this processor runs: SSE2, AVX2 where it has it, and the one the
// conversion picks.
inline void for_each_row_code(void (*check)(RowCode)) {
  check(convert_i420_rows_sse2);
  if (screen::cpu_has_avx2()) check(convert_i420_rows_avx2);
  check(convert_i420_to_rgb);
}

}  // namespace qb::viewer::test
