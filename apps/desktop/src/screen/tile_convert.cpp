/*
 * Converts a frame to I420 in stripes of 16 rows. Each stripe is compared with the previous frame,
 * and only its changed 64-column tiles are rewritten, in the planes and in the previous frame
 * alike; the planes must therefore still hold the last output, because unchanged tiles are left as
 * they are. The comparison and the row conversion come in as a table of kernels, so the plain and
 * the AVX2 version share one walk. The geometry is checked before that walk, since the kernels
 * work on raw pointers without bounds.
 */
#include "screen/tile_convert.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/error.h"
#include "screen/tile_convert_rows.h"

namespace qb::screen {
namespace detail {
namespace {

// The weights are scaled by 256 and the 128 rounds. White gives (220 * 255 + 128) >> 8 = 219, plus
// 16 is 235; black gives 16.
std::uint8_t luma(std::uint32_t pixel) {
  const int b = pixel & 0xFF, g = (pixel >> 8) & 0xFF, r = (pixel >> 16) & 0xFF;
  return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

}  // namespace

void convert_row_pair_scalar(const std::uint32_t* top, const std::uint32_t* bottom, std::size_t count,
                             std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                             std::uint32_t* keep_top, std::size_t stride) {
  // Takes two columns a step, so `count` must be even; an odd one would read and write past the
  // run.
  for (std::size_t i = 0; i < count; i += 2) {
    const std::uint32_t block[4] = {top[i], top[i + 1], bottom[i], bottom[i + 1]};
    y_top[i] = luma(block[0]);
    y_top[i + 1] = luma(block[1]);
    y_bottom[i] = luma(block[2]);
    y_bottom[i + 1] = luma(block[3]);
    // Sums of four pixels under weights scaled by 256 make a scale of 1024, hence the shift by 10
    // and the rounding term 512. Four pure blue pixels have sum_b = 1020: U is (114240 + 512) >>
    // 10 = 112, plus 128 is 240; V is (-18360 + 512) >> 10 = -18, plus 128 is 110.
    int sum_b = 0, sum_g = 0, sum_r = 0;
    for (const std::uint32_t pixel : block) {
      sum_b += pixel & 0xFF;
      sum_g += (pixel >> 8) & 0xFF;
      sum_r += (pixel >> 16) & 0xFF;
    }
    // >> of a negative int rounds towards minus infinity, which the formula wants.
    u[i / 2] = static_cast<std::uint8_t>(((-38 * sum_r - 74 * sum_g + 112 * sum_b + 512) >> 10) + 128);
    v[i / 2] = static_cast<std::uint8_t>(((112 * sum_r - 94 * sum_g - 18 * sum_b + 512) >> 10) + 128);
  }
  // `stride` is the distance in pixels between the two kept rows, which is the frame width and not
  // `count`.
  if (keep_top) {
    std::memcpy(keep_top, top, count * sizeof(std::uint32_t));
    std::memcpy(keep_top + stride, bottom, count * sizeof(std::uint32_t));
  }
}

std::size_t first_difference_scalar(const std::uint32_t* a, const std::uint32_t* b, std::size_t count) {
  // memcmp finds an unequal chunk fast; the pixel is then looked for in that chunk alone.
  constexpr std::size_t kChunk = 64;
  std::size_t i = 0;
  while (i < count) {
    const std::size_t n = std::min(kChunk, count - i);
    // The scan below needs no bound of its own: an unequal chunk is sure to hold a differing
    // pixel.
    if (std::memcmp(a + i, b + i, n * sizeof(std::uint32_t)) != 0) {
      while (a[i] == b[i]) ++i;
      return i;
    }
    i += n;
  }
  return count;
}

namespace {

// Even, so that no 2x2 chroma block is split between two stripes.
constexpr std::size_t kStripeRows = 16;
// Even as well, so that a tile's chroma starts at exactly half its column.
constexpr std::size_t kTileColumns = 64;

// Throws before anything is written. `previous` is a bare pointer whose size cannot be tested
// here, so the caller must provide as many pixels as `current` has.
void check_geometry(std::span<const std::uint32_t> current, std::uint64_t width, const I420Planes& planes,
                    const I420Source* source) {
  const auto fail = [](const char* what) {
    throw Error(std::string("convert_changed_tiles: ") + what);
  };
  if (width < 2 || width % 2 != 0) fail("the width is not even and at least 2");
  // The test above has already ruled out a width of 0, which would make this division undefined.
  if (current.size() % width != 0) fail("the frame is not a whole number of rows");
  const std::uint64_t rows = current.size() / width;
  if (rows < 2 || rows % 2 != 0) fail("the row count is not even and at least 2");
  // The quarter is exact because both sides are even by now: 320 x 180 needs 57,600 Y bytes and
  // 14,400 for each chroma plane.
  const std::uint64_t luma_bytes = current.size(), chroma_bytes = current.size() / 4;
  if (planes.y.size() < luma_bytes || planes.u.size() < chroma_bytes || planes.v.size() < chroma_bytes) {
    fail("a plane is smaller than the frame");
  }
  if (source && (source->y.size() < luma_bytes || source->u.size() < chroma_bytes || source->v.size() < chroma_bytes)) {
    fail("a source plane is smaller than the frame");
  }
}

// The tiles of a stripe that changed, 64 at a time (bit i: tile `first` + i).
struct TileGroup {
  // A half-open range of at most 64 tiles; has() and add() need a tile inside it, or the shift
  // would be out of range.
  std::size_t first, end;
  std::uint64_t changed = 0;
  bool has(std::size_t tile) const { return changed >> (tile - first) & 1; }
  void add(std::size_t tile) { changed |= std::uint64_t{1} << (tile - first); }
  // Shifting a 64-bit value by 64 is undefined, so a group of 64 is compared with all ones. A
  // group of 30 is full at (1 << 30) - 1.
  bool full() const { return end - first == 64 ? changed == ~std::uint64_t{0} : changed == (std::uint64_t{1} << (end - first)) - 1; }
};

// One stripe of the frame and where its pixels and plane bytes lie.
struct Stripe {
  // The stripe borrows the kernels, planes and pixels, so they must outlive it.
  const TileKernels& kernels;
  const std::uint32_t* current;  // the stripe's first pixel
  std::uint32_t* previous;       // likewise, or null
  std::size_t width, rows, top;  // rows in the stripe, top = its first row in the frame
  const I420Planes& planes;
  const I420Source* source;

  // Rounded up: 1000 columns give 16 tiles, the last one 40 columns wide.
  std::size_t tiles() const { return (width + kTileColumns - 1) / kTileColumns; }
  // Clamped, so that column(tiles()) is the right edge of the frame even when the last tile is
  // narrow.
  std::size_t column(std::size_t tile) const { return std::min(tile * kTileColumns, width); }

  // Recomputes (or copies from the source) columns [x, x + count) of rows r and r + 1, keeping the
  // pixels in `previous` when `keep`.
  void update(std::size_t r, std::size_t x, std::size_t count, bool keep) const {
    // The planes are indexed from the top of the frame, the pixel pointers from the top of the
    // stripe, so only these two add `top`. With width 320, top 16, r 2 and x 64, luma is 18 * 320
    // + 64 = 5824 and chroma 9 * 160 + 32 = 1472. r and x must be even.
    const std::size_t luma = (top + r) * width + x, chroma = (top + r) / 2 * (width / 2) + x / 2;
    const std::uint32_t* pixels = current + r * width + x;
    std::uint32_t* keep_top = keep ? previous + r * width + x : nullptr;
    if (!source) {
      kernels.convert_row_pair(pixels, pixels + width, count, &planes.y[luma], &planes.y[luma + width],
                               &planes.u[chroma], &planes.v[chroma], keep_top, width);
      return;
    }
    // The source planes share this layout, so the same indices serve both sides.
    std::memcpy(&planes.y[luma], &source->y[luma], count);
    std::memcpy(&planes.y[luma + width], &source->y[luma + width], count);
    std::memcpy(&planes.u[chroma], &source->u[chroma], count / 2);
    std::memcpy(&planes.v[chroma], &source->v[chroma], count / 2);
    if (keep_top) {
      std::memcpy(keep_top, pixels, count * sizeof(std::uint32_t));
      std::memcpy(keep_top + width, pixels + width, count * sizeof(std::uint32_t));
    }
  }

  void update_all(bool keep) const {
    // Row r + 1 exists because a stripe's row count is even, as the frame's is.
    for (std::size_t r = 0; r < rows; r += 2) update(r, 0, width, keep);
  }

  // Marks the tiles of `group` that differ from `previous` in some row from `first_row` on; in
  // that row only columns from `first_column` on are compared (the ones before are known equal).
  // Rows are walked in memory order, each run of tiles not yet marked compared in one go.
  void find_changed(TileGroup& group, std::size_t first_row, std::size_t first_column) const {
    for (std::size_t r = first_row; r < rows && !group.full(); ++r) {
      const std::uint32_t* now = current + r * width;
      const std::uint32_t* before = previous + r * width;
      // In the first row the walk can start at the tile holding the first difference, unless the
      // group begins further right.
      std::size_t tile = std::max(group.first, r == first_row ? first_column / kTileColumns : 0);
      while (tile < group.end) {
        if (group.has(tile)) {
          ++tile;
          continue;
        }
        std::size_t run_end = tile + 1;
        while (run_end < group.end && !group.has(run_end)) ++run_end;
        const std::size_t x = std::max(column(tile), r == first_row ? first_column : 0), count = column(run_end) - x;
        // A result equal to `count` means that the whole run matches in this row.
        const std::size_t difference = kernels.first_difference(now + x, before + x, count);
        if (difference == count) {
          tile = run_end;
        } else {
          // The tiles of the run before this one match in this row, so the walk resumes just
          // behind it. A run starting at column 64 with a difference at 70 hits column 134: tile 2
          // is marked and tile 3 comes next.
          group.add((x + difference) / kTileColumns);
          tile = (x + difference) / kTileColumns + 1;
        }
      }
    }
  }

  // Recomputes the marked tiles, two rows at a time, each run of neighbouring tiles in one go.
  std::uint64_t update_changed(const TileGroup& group) const {
    std::uint64_t columns = 0;
    for (std::size_t r = 0; r < rows; r += 2) {
      for (std::size_t tile = group.first; tile < group.end;) {
        if (!group.has(tile)) {
          ++tile;
          continue;
        }
        std::size_t run_end = tile + 1;
        while (run_end < group.end && group.has(run_end)) ++run_end;
        update(r, column(tile), column(run_end) - column(tile), true);
        // Each row pair rewrites the same tiles, so their columns are counted once and multiplied
        // by the rows at the end: two full tiles in 16 rows give 128 * 16 = 2048 pixels.
        if (r == 0) columns += column(run_end) - column(tile);
        tile = run_end;
      }
    }
    return columns * rows;
  }

  // Brings one stripe up to date and returns the pixels rewritten: all of them without a previous
  // frame, 0 when nothing differs, else those of the marked tiles.
  std::uint64_t convert_changed() const {
    const std::uint64_t stripe_pixels = std::uint64_t{width} * rows;
    if (!previous) {
      update_all(false);
      return stripe_pixels;
    }
    // Rows lie back to back, so one comparison covers the stripe. Its result also bounds the later
    // search: with width 320, a first difference at 700 means row 2, column 60, and everything
    // before that is equal.
    const std::size_t first = kernels.first_difference(current, previous, width * rows);
    if (first == width * rows) return 0;
    const std::size_t first_row = first / width, first_column = first % width;
    // Tiles before `top_changed` have a changed top row. When it is every tile, the stripe is
    // converted in one pass.
    std::size_t top_changed = 0;
    // Otherwise the top row of tile 0 is unchanged, and the one-pass case is already ruled out.
    if (first_row == 0 && first_column < kTileColumns) {
      top_changed = 1;
      while (top_changed < tiles() &&
             kernels.first_difference(current + column(top_changed), previous + column(top_changed),
                                      column(top_changed + 1) - column(top_changed)) !=
                 column(top_changed + 1) - column(top_changed)) {
        ++top_changed;
      }
      if (top_changed == tiles()) {
        update_all(true);
        return stripe_pixels;
      }
    }
    std::uint64_t changed = 0;
    for (std::size_t first_tile = 0; first_tile < tiles(); first_tile += 64) {
      TileGroup group{first_tile, std::min(tiles(), first_tile + 64)};
      // Marked up front, so that find_changed skips them instead of comparing them again.
      for (std::size_t tile = group.first; tile < std::min(group.end, top_changed); ++tile) group.add(tile);
      // The search must finish before update_changed overwrites `previous` for these tiles. Later
      // groups are unaffected, as their columns are not touched yet.
      find_changed(group, first_row, first_column);
      changed += update_changed(group);
    }
    return changed;
  }
};

}  // namespace

std::uint64_t convert_changed_tiles_with(const TileKernels& kernels, std::span<const std::uint32_t> current,
                                         std::uint32_t* previous, std::uint64_t width, const I420Planes& planes,
                                         const I420Source* source) {
  check_geometry(current, width, planes, source);
  const std::size_t rows = current.size() / width;
  std::uint64_t changed = 0;
  // 180 rows give 11 stripes of 16 and a last one of 4.
  for (std::size_t top = 0; top < rows; top += kStripeRows) {
    const Stripe stripe{kernels,
                        current.data() + top * width,
                        previous ? previous + top * width : nullptr,
                        static_cast<std::size_t>(width),
                        std::min(kStripeRows, rows - top),
                        top,
                        planes,
                        source};
    changed += stripe.convert_changed();
  }
  return changed;
}

}  // namespace detail

std::uint64_t convert_changed_tiles_scalar(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                           std::uint64_t width, const I420Planes& planes,
                                           const I420Source* source) {
  static constexpr detail::TileKernels kScalar{detail::convert_row_pair_scalar, detail::first_difference_scalar};
  return detail::convert_changed_tiles_with(kScalar, current, previous, width, planes, source);
}

// Must be called only where cpu_has_avx2() is true; no test is made here, and the instructions
// would fault on another processor.
std::uint64_t convert_changed_tiles_avx2(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                         std::uint64_t width, const I420Planes& planes,
                                         const I420Source* source) {
  static constexpr detail::TileKernels kAvx2{detail::convert_row_pair_avx2, detail::first_difference_avx2};
  return detail::convert_changed_tiles_with(kAvx2, current, previous, width, planes, source);
}

bool cpu_has_avx2() {
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    // OSXSAVE has to be confirmed before xgetbv runs, because that instruction faults without it.
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // The system must save the YMM registers on a switch (XCR0 bits 1 and 2: SSE and AVX state).
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 0x6) != 0x6) return false;
    // AVX2 is reported in leaf 7, subleaf 0; the call returns 0 when the processor has no such
    // leaf.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kAvx2 = 1u << 5;
    return (ebx & kAvx2) != 0;
  }();
  return supported;
}

std::uint64_t convert_changed_tiles(std::span<const std::uint32_t> current, std::uint32_t* previous,
                                    std::uint64_t width, const I420Planes& planes, const I420Source* source) {
  // Initialized on the first call, and once even if several threads arrive together; later calls
  // go straight through the pointer.
  static const auto chosen = cpu_has_avx2() ? convert_changed_tiles_avx2 : convert_changed_tiles_scalar;
  return chosen(current, previous, width, planes, source);
}

}  // namespace qb::screen
