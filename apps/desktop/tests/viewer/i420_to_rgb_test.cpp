#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "viewer/i420_to_rgb.h"

namespace qb::viewer {
namespace {

TEST(I420ToRgbTest, ColourEndpoints) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint32_t pixel;
  } cases[] = {
      {16, 128, 128, 0x00000000},   // video black
      {235, 128, 128, 0x00FFFFFF},  // video white
      {0, 128, 128, 0x00000000},    // below black clamps
      {255, 128, 128, 0x00FFFFFF},  // above white clamps
      {126, 128, 128, 0x00808080},  // mid grey: (298 x 110 + 128) >> 8 = 128
      {81, 90, 240, 0x00FF0000},    // red
      {145, 54, 34, 0x0000FF01},    // green: B = (38570 - 38184) >> 8 = 1
      {41, 240, 110, 0x000000FF},   // blue
      {255, 0, 255, 0x00FFE114},    // R 481 clamps; G (71350 + 12800 - 26416) >> 8 = 225; B 20
      {0, 255, 0, 0x000024ED},      // R below 0 clamps; G (-4640 - 12700 + 26624) >> 8 = 36; B 237
  };
  for (const Case& c : cases)
    EXPECT_EQ(i420_pixel(c.y, c.u, c.v), c.pixel) << int(c.y) << " " << int(c.u) << " " << int(c.v);
}

// Planes with their own strides, as libvpx hands them out; every pixel is checked against the
// one-pixel formula, so the row code (vector lanes and the tail) cannot drift from it.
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

void expect_every_pixel(const Planes& p) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.w) * p.h, 0xDEADBEEF);
  convert_i420_to_rgb(p.view(), out.data());
  std::size_t wrong = 0;
  for (std::uint32_t r = 0; r < p.h; ++r)
    for (std::uint32_t c = 0; c < p.w; ++c)
      if (out[r * p.w + c] != p.expected(r, c) && wrong++ < 5)
        ADD_FAILURE() << p.w << "x" << p.h << " at (" << c << "," << r << "): " << std::hex << out[r * p.w + c]
                      << " instead of " << p.expected(r, c);
  EXPECT_EQ(wrong, 0u);
}

TEST(I420ToRgbTest, EveryColourOfTheCubeConvertsByTheFormula) {
  // Per V: rows run through every Y at every column, columns through every U.
  Planes p(512, 256, 0);
  for (std::uint32_t c = 0; c < 256; ++c)
    for (std::uint32_t r = 0; r < 128; ++r) p.u[r * p.cs + c] = static_cast<std::uint8_t>(c);
  for (std::uint32_t r = 0; r < 256; ++r)
    for (std::uint32_t c = 0; c < 512; ++c) p.y[r * p.ys + c] = static_cast<std::uint8_t>(c + r);
  for (int v = 0; v < 256; ++v) {
    std::fill(p.v.begin(), p.v.end(), static_cast<std::uint8_t>(v));
    expect_every_pixel(p);
    if (HasFailure()) break;
  }
}

TEST(I420ToRgbTest, OddSizesAndPaddedStrides) {
  std::mt19937 random(13);
  for (auto [w, h] : {std::pair{1u, 1u}, std::pair{7u, 3u}, std::pair{8u, 2u}, std::pair{9u, 5u},
                      std::pair{17u, 9u}, std::pair{31u, 4u}, std::pair{33u, 1u}, std::pair{47u, 3u}, std::pair{1920u, 3u}}) {
    Planes p(w, h, 13);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = static_cast<std::uint8_t>(random());
    expect_every_pixel(p);
  }
}

}  // namespace
}  // namespace qb::viewer
