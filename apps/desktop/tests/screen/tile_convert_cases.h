// What the conversion tests of both trees share: an encoder's side of the conversion (its
// previous frame and planes), the implementations this processor can run, and the comparison of
// the AVX2 version with the plain one over a run of random frames and changes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "screen/tile_convert.h"

namespace qb::screen::test {

using Convert = decltype(&convert_changed_tiles_scalar);

struct Implementation {
  std::string name;
  Convert convert;
};
inline void PrintTo(const Implementation& impl, std::ostream* out) { *out << impl.name; }

// The plain version always, the AVX2 version where the processor has it.
inline std::vector<Implementation> implementations() {
  std::vector<Implementation> list{{"scalar", convert_changed_tiles_scalar}};
  if (cpu_has_avx2()) list.push_back({"avx2", convert_changed_tiles_avx2});
  return list;
}

struct Picture {
  std::uint64_t width, height;
  std::vector<std::uint32_t> previous;
  std::vector<std::uint8_t> y, u, v;

  Picture(std::uint64_t w, std::uint64_t h)
      : width(w), height(h), previous(w * h), y(w * h), u(w * h / 4), v(w * h / 4) {}
  I420Planes planes() { return {y, u, v}; }
  I420Source as_source() const { return {y, u, v}; }

  // The first conversion of an encoder: no previous frame, and the caller keeps the frame.
  std::uint64_t first(Convert convert, const std::vector<std::uint32_t>& frame) {
    const auto changed = convert(frame, nullptr, width, planes(), nullptr);
    previous = frame;
    return changed;
  }
  std::uint64_t next(Convert convert, const std::vector<std::uint32_t>& frame, const I420Source* source = nullptr) {
    return convert(frame, previous.data(), width, planes(), source);
  }
  bool operator==(const Picture&) const = default;
};

inline std::vector<std::uint32_t> random_frame(std::mt19937& random, std::uint64_t width, std::uint64_t height) {
  std::vector<std::uint32_t> frame(width * height);
  for (auto& pixel : frame) pixel = random();
  return frame;
}

// One random edit of a desktop frame: a pixel, a rectangle of noise or of one colour, the top
// row of every tile of a stripe, the whole frame, or nothing.
inline void edit_randomly(std::mt19937& random, std::vector<std::uint32_t>& frame, std::uint64_t width) {
  const std::uint64_t height = frame.size() / width;
  const auto pick = [&](std::uint64_t limit) {
    return std::uniform_int_distribution<std::uint64_t>(0, limit - 1)(random);
  };
  switch (pick(6)) {
    case 0:
      frame[pick(frame.size())] ^= 1u << pick(24);
      break;
    case 1:
    case 2: {
      const std::uint64_t x = pick(width), y = pick(height), w = 1 + pick(width - x), h = 1 + pick(height - y);
      const bool noise = pick(2) == 0;
      const std::uint32_t colour = random();
      for (std::uint64_t r = y; r < y + h; ++r) {
        for (std::uint64_t c = x; c < x + w; ++c) frame[r * width + c] = noise ? random() : colour;
      }
      break;
    }
    case 3: {
      const std::uint64_t top = pick(height) / 16 * 16;
      for (std::uint64_t c = 0; c < width; c += 64) frame[top * width + c] += 1;
      break;
    }
    case 4:
      for (auto& pixel : frame) pixel = random();
      break;
    default:
      break;
  }
}

// The AVX2 version against the plain one, byte for byte (result, previous frame and planes),
// over a run of random edits, some of them converted in source mode.
inline void expect_avx2_matches_scalar(std::uint64_t width, std::uint64_t height, unsigned seed) {
  SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
  std::mt19937 random(seed);
  auto frame = random_frame(random, width, height);
  Picture plain(width, height), vector(width, height);
  ASSERT_EQ(plain.first(convert_changed_tiles_scalar, frame), vector.first(convert_changed_tiles_avx2, frame));
  ASSERT_TRUE(plain == vector);
  Picture source(width, height);
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    edit_randomly(random, frame, width);
    const bool source_mode = step % 5 == 4;
    const I420Source planes_of_source = source.as_source();
    if (source_mode) {
      // A source's planes are whatever it converted; noise shows that they are copied.
      for (auto* plane : {&source.y, &source.u, &source.v}) {
        for (auto& byte : *plane) byte = static_cast<std::uint8_t>(random());
      }
    }
    const I420Source* given = source_mode ? &planes_of_source : nullptr;
    const auto expected = plain.next(convert_changed_tiles_scalar, frame, given);
    ASSERT_EQ(vector.next(convert_changed_tiles_avx2, frame, given), expected);
    ASSERT_TRUE(plain == vector);
    ASSERT_EQ(plain.previous, frame);
  }
}

// The comparison on sizes whose widths are not multiples of 64 or 16 and whose heights are not
// multiples of 16 (short last tiles and stripes, runs shorter than a vector block).
inline void expect_avx2_matches_scalar_on_odd_sizes() {
  // The comparison is the point of the test: a machine without AVX2 cannot pass it.
  ASSERT_TRUE(cpu_has_avx2()) << "this processor or system has no AVX2";
  for (const auto& [width, height] : {std::pair<std::uint64_t, std::uint64_t>{1366, 770},
                                      {2, 2},
                                      {66, 18},
                                      {34, 34},
                                      {30, 2},
                                      {98, 48},
                                      {1920, 1080},
                                      {4226, 34}}) {
    expect_avx2_matches_scalar(width, height, static_cast<unsigned>(width * 131 + height));
  }
}

// The dispatching entry converts as the plain version does, whichever version it picked.
inline void expect_dispatcher_matches_scalar() {
  std::mt19937 random(8);
  const auto frame = random_frame(random, 130, 18);
  Picture dispatched(130, 18), plain(130, 18);
  EXPECT_EQ(dispatched.first(convert_changed_tiles, frame), 130u * 18);
  plain.first(convert_changed_tiles_scalar, frame);
  EXPECT_TRUE(dispatched == plain);
}

}  // namespace qb::screen::test
