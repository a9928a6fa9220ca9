/*
 * Turns I420 pictures into 32-bit pixels with the SSE2 kernel here or the AVX2 one, chosen once
 * for the process. convert_rows feeds the kernel full steps of a row and gives the remaining
 * columns to i420_pixel. Both paths must yield identical values, or a seam would show where they
 * meet.
 */
#include "viewer/i420_to_rgb.h"

#include <emmintrin.h>

#include <algorithm>

#include "screen/tile_convert.h"
#include "viewer/i420_to_rgb_rows.h"

namespace qb::viewer {

std::uint32_t i420_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  // The 128 rounds the later shift by 8. With neutral chroma, Y = 16 gives 128 >> 8 = 0 and Y =
  // 235 gives 65390 >> 8 = 255.
  const std::int32_t base = 298 * (y - 16) + 128;
  const std::int32_t du = u - 128;
  const std::int32_t dv = v - 128;
  // Y below 16 or strong chroma can make the sum negative; the shift keeps the sign, so the clamp
  // yields 0.
  const auto channel = [](std::int32_t value) { return static_cast<std::uint32_t>(std::clamp(value >> 8, 0, 255)); };
  return channel(base + 409 * dv) << 16 | channel(base - 100 * du - 208 * dv) << 8 | channel(base + 516 * du);
}

namespace {

// Sixteen pixels from sixteen Y and eight U and V samples. Every product and sum is exact in
// 32-bit lanes (madd, and mullo/mulhi for 298Y); packs then packus clamp to 0..255. The chroma
// terms are computed once per sample and then serve its two pixels.
inline void convert_sixteen(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i y_lo = _mm_unpacklo_epi8(y8, zero);
  const __m128i y_hi = _mm_unpackhi_epi8(y8, zero);
  const __m128i k298 = _mm_set1_epi16(298);
  // 298 x 255 = 75990 does not fit in 16 bits, so the low and high halves are computed apart
  // (10454 and 1) and interleaved into 32-bit lanes below.
  const __m128i p_lo = _mm_mullo_epi16(y_lo, k298), q_lo = _mm_mulhi_epi16(y_lo, k298);
  const __m128i p_hi = _mm_mullo_epi16(y_hi, k298), q_hi = _mm_mulhi_epi16(y_hi, k298);
  const __m128i luma[4] = {_mm_unpacklo_epi16(p_lo, q_lo), _mm_unpackhi_epi16(p_lo, q_lo),
                           _mm_unpacklo_epi16(p_hi, q_hi), _mm_unpackhi_epi16(p_hi, q_hi)};

  // Loads exactly eight bytes, so nothing is read beyond the chroma samples of these sixteen
  // pixels.
  const __m128i u16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero);
  const __m128i v16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero);
  // U sits in the low half of each lane and V in the high half, the order in which factor_pair
  // packs its factors.
  const __m128i uv[2] = {_mm_unpacklo_epi16(u16, v16), _mm_unpackhi_epi16(u16, v16)};

  // One channel: chroma terms per sample, doubled for the two pixels, plus the luma term.
  const auto channel = [&](__m128i factors, std::int32_t bias) {
    const __m128i b = _mm_set1_epi32(bias);
    __m128i sums[4];
    for (int half = 0; half < 2; ++half) {
      const __m128i chroma = _mm_add_epi32(_mm_madd_epi16(uv[half], factors), b);
      // Unpacking chroma with itself gives c0 c0 c1 c1, one term for each of the four luma lanes.
      sums[2 * half] = _mm_srai_epi32(_mm_add_epi32(luma[2 * half], _mm_unpacklo_epi32(chroma, chroma)), 8);
      sums[2 * half + 1] = _mm_srai_epi32(_mm_add_epi32(luma[2 * half + 1], _mm_unpackhi_epi32(chroma, chroma)), 8);
    }
    return _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
  };
  const __m128i r8 = channel(_mm_set1_epi32(factor_pair(0, 409)), kRedBias);
  const __m128i g8 = channel(_mm_set1_epi32(factor_pair(-100, -208)), kGreenBias);
  const __m128i b8 = channel(_mm_set1_epi32(factor_pair(516, 0)), kBlueBias);

  // Interleaving B with G and R with zero, then both as 16-bit units, stores the bytes B, G, R, 0,
  // which read as 0x00RRGGBB on a little-endian processor.
  const __m128i bg_lo = _mm_unpacklo_epi8(b8, g8), bg_hi = _mm_unpackhi_epi8(b8, g8);
  const __m128i r0_lo = _mm_unpacklo_epi8(r8, zero), r0_hi = _mm_unpackhi_epi8(r8, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg_lo, r0_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg_lo, r0_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(bg_hi, r0_hi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(bg_hi, r0_hi));
}

}  // namespace

void convert_i420_rows_sse2(const I420Planes& planes, std::uint32_t* out) {
  convert_rows<16>(planes, out, [](auto... at) { convert_sixteen(at...); });
}

void convert_i420_to_rgb(const I420Planes& planes, std::uint32_t* out) {
  // A local static is initialised once, even when threads race to the first call.
  static const auto chosen = screen::cpu_has_avx2() ? convert_i420_rows_avx2 : convert_i420_rows_sse2;
  chosen(planes, out);
}

}  // namespace qb::viewer
