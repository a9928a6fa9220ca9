// The conversion's AVX2 row code: the only unit of the module compiled for AVX2, called only
// where the processor and the system have it.
#include <immintrin.h>

#include "viewer/i420_to_rgb_rows.h"

namespace qb::viewer {
namespace {

// Sixteen pixels' luma terms 298Y as 32-bit lanes, and their eight chroma samples as (U, V)
// pairs. The lanes hold pixels {0-3 | 8-11} and {4-7 | 12-15}, the pairs samples {0-3 | 4-7},
// so that unpacking a sample term with itself lines it up with its two pixels.
struct Group {
  __m256i luma_a;
  __m256i luma_b;
  __m256i uv;
};

inline Group load_group(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v) {
  const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
  const __m256i k298 = _mm256_set1_epi16(298);
  const __m256i low = _mm256_mullo_epi16(y16, k298), high = _mm256_mulhi_epi16(y16, k298);
  const __m128i uv8 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)),
                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)));
  return {_mm256_unpacklo_epi16(low, high), _mm256_unpackhi_epi16(low, high), _mm256_cvtepu8_epi16(uv8)};
}

// One channel of a group as sixteen 16-bit values in pixel order.
inline __m256i channel(const Group& g, __m256i factors, __m256i bias) {
  const __m256i chroma = _mm256_add_epi32(_mm256_madd_epi16(g.uv, factors), bias);
  const __m256i a = _mm256_srai_epi32(_mm256_add_epi32(g.luma_a, _mm256_unpacklo_epi32(chroma, chroma)), 8);
  const __m256i b = _mm256_srai_epi32(_mm256_add_epi32(g.luma_b, _mm256_unpackhi_epi32(chroma, chroma)), 8);
  return _mm256_packs_epi32(a, b);
}

inline void convert_thirty_two(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint32_t* out) {
  const Group first = load_group(y, u, v), second = load_group(y + 16, u + 8, v + 8);
  // packus works within 128-bit lanes; the permute puts the four 8-pixel runs back in order.
  const auto bytes = [&](__m256i factors, std::int32_t bias) {
    const __m256i b = _mm256_set1_epi32(bias);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(channel(first, factors, b), channel(second, factors, b)), 0xD8);
  };
  const __m256i r8 = bytes(_mm256_set1_epi32(factor_pair(0, 409)), kRedBias);
  const __m256i g8 = bytes(_mm256_set1_epi32(factor_pair(-100, -208)), kGreenBias);
  const __m256i b8 = bytes(_mm256_set1_epi32(factor_pair(516, 0)), kBlueBias);

  const __m256i zero = _mm256_setzero_si256();
  const __m256i bg_lo = _mm256_unpacklo_epi8(b8, g8), bg_hi = _mm256_unpackhi_epi8(b8, g8);
  const __m256i r0_lo = _mm256_unpacklo_epi8(r8, zero), r0_hi = _mm256_unpackhi_epi8(r8, zero);
  // Pixels {0-3 | 16-19}, {4-7 | 20-23}, {8-11 | 24-27}, {12-15 | 28-31}.
  const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, r0_lo), p1 = _mm256_unpackhi_epi16(bg_lo, r0_lo);
  const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, r0_hi), p3 = _mm256_unpackhi_epi16(bg_hi, r0_hi);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), _mm256_permute2x128_si256(p2, p3, 0x31));
}

}  // namespace

void convert_i420_rows_avx2(const I420Planes& planes, std::uint32_t* out) {
  convert_rows<32>(planes, out, [](auto... at) { convert_thirty_two(at...); });
}

}  // namespace qb::viewer
