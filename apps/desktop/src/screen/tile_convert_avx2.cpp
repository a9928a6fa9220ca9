// The AVX2 row conversion and comparison. This unit alone is compiled with -mavx2; it is reached
// only through the processor test, and its helpers have internal linkage so that no AVX2 code can
// stand in for a function of the plain units. The helpers are forced inline: at -O2 GCC would
// otherwise keep their vectors in memory.
#include <immintrin.h>

#include "screen/tile_convert_rows.h"

#define QB_INLINE [[gnu::always_inline]] inline

namespace qb::screen::detail {
namespace {

constexpr std::size_t kBlockColumns = 32;

QB_INLINE __m256i load(const std::uint32_t* pixels) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
}

QB_INLINE void store(std::uint32_t* pixels, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), value);
}

// Y * 256 of 8 pixels as two words per pixel whose wrapping 16-bit sum it is. Each pixel's bytes
// B, G, R, X become B, G, G, R so that one multiply-add gives 25B + 103G and 26G + 66R, each
// within a signed word (the whole, up to 56,228, is not; with the rounding and the offset of 16
// it stays below 65,536 and is exact unsigned).
QB_INLINE __m256i luma_terms(__m256i pixels) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14,
                                           0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14);
  const __m256i weights = _mm256_setr_epi8(25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66,
                                           25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66);
  return _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels, shuffle), weights);
}

// Y of 32 pixels of one row, in order.
QB_INLINE __m256i luma32(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
  const __m256i offset = _mm256_set1_epi16(16 * 256 + 128);
  const __m256i low = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(luma_terms(p0), luma_terms(p1)), offset), 8);
  const __m256i high = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(luma_terms(p2), luma_terms(p3)), offset), 8);
  // Packing in lanes leaves groups of 4 pixels in the order 0 2 4 6 1 3 5 7.
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The channel sums (words B, G, R, X) of the four 2x2 blocks of 8 pixels in two rows: the two
// pixels of a block in a row become adjacent bytes of each channel, a multiply-add by 1 sums them.
QB_INLINE __m256i block_sums(__m256i top, __m256i bottom) {
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairs), ones),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairs), ones));
}

// U and V of the four blocks of `sums`, dwords U0 V0 U1 V1 | U2 V2 U3 V3.
QB_INLINE __m256i chroma4(__m256i sums) {
  const __m256i u_weights = _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
  const __m256i v_weights = _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
  const __m256i rounding = _mm256_set1_epi32(512 + 128 * 1024);
  const __m256i u = _mm256_madd_epi16(sums, u_weights), v = _mm256_madd_epi16(sums, v_weights);
  const __m256i u_sum = _mm256_add_epi32(u, _mm256_srli_epi64(u, 32));
  const __m256i v_sum = _mm256_add_epi32(v, _mm256_slli_epi64(v, 32));
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_blend_epi32(u_sum, v_sum, 0xAA), rounding), 10);
}

// 32 columns of two rows: 64 Y bytes and 16 U and V bytes each.
QB_INLINE void convert_block(const std::uint32_t* top, const std::uint32_t* bottom, std::uint8_t* y_top,
                             std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v, std::uint32_t* keep_top,
                             std::size_t stride) {
  const __m256i t0 = load(top), t1 = load(top + 8), t2 = load(top + 16), t3 = load(top + 24);
  const __m256i b0 = load(bottom), b1 = load(bottom + 8), b2 = load(bottom + 16), b3 = load(bottom + 24);
  if (keep_top) {
    store(keep_top, t0), store(keep_top + 8, t1), store(keep_top + 16, t2), store(keep_top + 24, t3);
    std::uint32_t* keep_bottom = keep_top + stride;
    store(keep_bottom, b0), store(keep_bottom + 8, b1), store(keep_bottom + 16, b2), store(keep_bottom + 24, b3);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top), luma32(t0, t1, t2, t3));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom), luma32(b0, b1, b2, b3));
  // Packing gives words U0 V0 U1 V1 U4 V4 U5 V5 | U2 V2 U3 V3 U6 V6 U7 V7 (and the same for 8-15).
  const __m256i w01 = _mm256_packs_epi32(chroma4(block_sums(t0, b0)), chroma4(block_sums(t1, b1)));
  const __m256i w23 = _mm256_packs_epi32(chroma4(block_sums(t2, b2)), chroma4(block_sums(t3, b3)));
  // Bytes U0 V0 U1 V1 U4 V4 U5 V5 U8 V8 U9 V9 U12 V12 U13 V13 in the low lane, blocks 2 3 6 7 10 11
  // 14 15 in the high one; split into U and V in each lane, then pairs of bytes interleaved across
  // the lanes put them in order.
  const __m256i bytes = _mm256_packus_epi16(w01, w23);
  const __m256i split = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                                                    0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
  const __m128i low = _mm256_castsi256_si128(split), high = _mm256_extracti128_si256(split, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm_unpacklo_epi16(low, high));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi16(low, high));
}

// A bit per pixel of 8 that differs.
QB_INLINE unsigned differing8(const std::uint32_t* a, const std::uint32_t* b) {
  const __m256i equal = _mm256_cmpeq_epi32(load(a), load(b));
  return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal))) & 0xFF;
}

}  // namespace

void convert_row_pair_avx2(const std::uint32_t* top, const std::uint32_t* bottom, std::size_t count,
                           std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v,
                           std::uint32_t* keep_top, std::size_t stride) {
  if (count < kBlockColumns) {
    convert_row_pair_scalar(top, bottom, count, y_top, y_bottom, u, v, keep_top, stride);
    return;
  }
  // A run that is not a multiple of 32 ends with a block that overlaps the one before; the
  // overlapping bytes are written twice with the same values, and never outside the run.
  for (std::size_t i = 0;; i += kBlockColumns) {
    if (i + kBlockColumns > count) i = count - kBlockColumns;
    convert_block(top + i, bottom + i, y_top + i, y_bottom + i, u + i / 2, v + i / 2,
                  keep_top ? keep_top + i : nullptr, stride);
    if (i + kBlockColumns == count) break;
  }
}

std::size_t first_difference_avx2(const std::uint32_t* a, const std::uint32_t* b, std::size_t count) {
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i d0 = _mm256_xor_si256(load(a + i), load(b + i));
    const __m256i d1 = _mm256_xor_si256(load(a + i + 8), load(b + i + 8));
    const __m256i d2 = _mm256_xor_si256(load(a + i + 16), load(b + i + 16));
    const __m256i d3 = _mm256_xor_si256(load(a + i + 24), load(b + i + 24));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; i + 8 <= count; i += 8) {
    if (const unsigned bits = differing8(a + i, b + i)) return i + __builtin_ctz(bits);
  }
  for (; i < count; ++i) {
    if (a[i] != b[i]) return i;
  }
  return count;
}

}  // namespace qb::screen::detail
