#include "viewer/i420_to_rgb.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qb::viewer {

std::uint32_t i420_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::int32_t base = 298 * (y - 16) + 128;
  const std::int32_t du = u - 128;
  const std::int32_t dv = v - 128;
  const auto channel = [](std::int32_t value) { return static_cast<std::uint32_t>(std::clamp(value >> 8, 0, 255)); };
  return channel(base + 409 * dv) << 16 | channel(base - 100 * du - 208 * dv) << 8 | channel(base + 516 * du);
}

namespace {

#if defined(__SSE2__)
// Eight pixels from eight Y and four U and V samples. Every product goes through madd into 32-bit
// lanes, so the sums are exactly the scalar formula's; packs/packus then clamp to 0..255.
inline void convert_eight(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ys = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero),
                                   _mm_set1_epi16(16));
  std::int32_t u4 = 0;
  std::int32_t v4 = 0;
  std::memcpy(&u4, u, 4);
  std::memcpy(&v4, v, 4);
  const __m128i bias = _mm_set1_epi16(128);
  __m128i us = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero), bias);
  __m128i vs = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero), bias);
  us = _mm_unpacklo_epi16(us, us);  // each chroma sample serves two neighbouring pixels
  vs = _mm_unpacklo_epi16(vs, vs);

  const __m128i k_r = _mm_set1_epi32(409 << 16 | 298);
  const __m128i k_b = _mm_set1_epi32(516 << 16 | 298);
  const __m128i k_g = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(-100) << 16 | 298));
  const __m128i k_gv = _mm_set1_epi32(-208 & 0xFFFF);
  const __m128i round = _mm_set1_epi32(128);

  const auto channel = [&](__m128i second, __m128i k) {
    const __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ys, second), k), round), 8);
    const __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ys, second), k), round), 8);
    return std::pair{lo, hi};
  };
  const auto [r_lo, r_hi] = channel(vs, k_r);
  const auto [b_lo, b_hi] = channel(us, k_b);
  // G has three terms: the (Y, U) pair through madd, then -208(V-128) added before the shift.
  const __m128i gv_lo = _mm_madd_epi16(_mm_unpacklo_epi16(vs, zero), k_gv);
  const __m128i gv_hi = _mm_madd_epi16(_mm_unpackhi_epi16(vs, zero), k_gv);
  const __m128i g_sum_lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ys, us), k_g), gv_lo);
  const __m128i g_sum_hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ys, us), k_g), gv_hi);
  const __m128i g_lo = _mm_srai_epi32(_mm_add_epi32(g_sum_lo, round), 8);
  const __m128i g_hi = _mm_srai_epi32(_mm_add_epi32(g_sum_hi, round), 8);

  const __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r_lo, r_hi), zero);
  const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g_lo, g_hi), zero);
  const __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b_lo, b_hi), zero);
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i r0 = _mm_unpacklo_epi8(r8, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, r0));
}
#endif

}  // namespace

void convert_i420_to_rgb(const I420Planes& planes, std::uint32_t* out) {
  const std::uint32_t w = planes.width;
  for (std::uint32_t r = 0; r < planes.height; ++r) {
    const std::uint8_t* y = planes.y + static_cast<std::ptrdiff_t>(r) * planes.y_stride;
    const std::uint8_t* u = planes.u + static_cast<std::ptrdiff_t>(r / 2) * planes.u_stride;
    const std::uint8_t* v = planes.v + static_cast<std::ptrdiff_t>(r / 2) * planes.v_stride;
    std::uint32_t* row = out + static_cast<std::size_t>(r) * w;
    std::uint32_t c = 0;
#if defined(__SSE2__)
    for (; c + 8 <= w; c += 8) convert_eight(y + c, u + c / 2, v + c / 2, row + c);
#endif
    for (; c < w; ++c) row[c] = i420_pixel(y[c], u[c / 2], v[c / 2]);
  }
}

}  // namespace qb::viewer
