// The pieces of the changed-tile conversion that differ between the plain and the AVX2 version:
// converting two rows of pixels and comparing runs of pixels. The tile walk is shared.
// The AVX2 unit is compiled for AVX2 and includes nothing but this and the intrinsics, so that no
// inline function of a shared header is ever compiled there with AVX2 instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb::screen::detail {

// Y of `count` pixels (even) of two adjacent rows, and U and V of their count / 2 2x2 blocks.
// When `keep_top` is given, the pixels are also copied there (and to keep_top + `stride` for
// the lower row), which saves a second pass over them.
using ConvertRowPair = void (*)(const std::uint32_t* top, const std::uint32_t* bottom, std::size_t count,
                                std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                                std::uint32_t* keep_top, std::size_t stride);
// The index of the first pixel in which two runs of `count` pixels differ, `count` if none does.
using FirstDifference = std::size_t (*)(const std::uint32_t* a, const std::uint32_t* b, std::size_t count);

struct TileKernels {
  ConvertRowPair convert_row_pair;
  FirstDifference first_difference;
};

void convert_row_pair_scalar(const std::uint32_t* top, const std::uint32_t* bottom, std::size_t count,
                             std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                             std::uint32_t* keep_top, std::size_t stride);
std::size_t first_difference_scalar(const std::uint32_t* a, const std::uint32_t* b, std::size_t count);

// Defined in the AVX2 unit; called only when cpu_has_avx2() holds.
void convert_row_pair_avx2(const std::uint32_t* top, const std::uint32_t* bottom, std::size_t count,
                           std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                           std::uint32_t* keep_top, std::size_t stride);
std::size_t first_difference_avx2(const std::uint32_t* a, const std::uint32_t* b, std::size_t count);

}  // namespace qb::screen::detail
