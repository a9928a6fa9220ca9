// The conversion's row code, one per instruction set, each exact to i420_pixel: the module picks
// one at run time, and the tests check each against the formula.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/i420_to_rgb.h"

namespace qb::viewer {

// The offsets of the formula folded into one constant per channel, over raw samples:
// R = (298Y + 409V + kRedBias) >> 8, G = (298Y - 100U - 208V + kGreenBias) >> 8,
// B = (298Y + 516U + kBlueBias) >> 8.
inline constexpr std::int32_t kRedBias = -298 * 16 - 409 * 128 + 128;
inline constexpr std::int32_t kGreenBias = -298 * 16 + 100 * 128 + 208 * 128 + 128;
inline constexpr std::int32_t kBlueBias = -298 * 16 - 516 * 128 + 128;

// Two 16-bit factors in one 32-bit lane, as madd pairs them with (U, V). Evaluated at compile time
// only, so that no out-of-line copy built for AVX2 can serve the SSE2 unit.
consteval std::int32_t factor_pair(std::int32_t u_factor, std::int32_t v_factor) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v_factor) << 16 |
                                   (static_cast<std::uint32_t>(u_factor) & 0xFFFF));
}

// Walks the rows: `kernel` converts `Step` pixels from their Y and half as many U and V samples,
// and the rest of each row goes pixel by pixel.
template <std::uint32_t Step, typename Kernel>
void convert_rows(const I420Planes& planes, std::uint32_t* out, Kernel kernel) {
  const std::uint32_t w = planes.width;
  for (std::uint32_t r = 0; r < planes.height; ++r) {
    const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(r) * planes.y_stride;
    const std::uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(r / 2) * planes.u_stride;
    const std::uint8_t* v = planes.v + static_cast<std::ptrdiff_t>(r / 2) * planes.v_stride;
    std::uint32_t* row = out + static_cast<std::size_t>(r) * w;
    std::uint32_t c = 0;
    for (; c + Step <= w; c += Step) kernel(y + c, u + c / 2, v + c / 2, row + c);
    for (; c < w; ++c) row[c] = i420_pixel(y[c], u[c / 2], v[c / 2]);
  }
}

// SSE2 (every x86-64 processor), sixteen pixels a step, the rest of each row pixel by pixel.
void convert_i420_rows_sse2(const I420Planes& planes, std::uint32_t* out);
// AVX2, thirty-two pixels a step; only for processors and systems that have it.
void convert_i420_rows_avx2(const I420Planes& planes, std::uint32_t* out);

}  // namespace qb::viewer
