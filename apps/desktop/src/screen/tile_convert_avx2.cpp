// The AVX2 row conversion and comparison. This unit alone is compiled with -mavx2; it is reached
// only through the processor test, and its helpers have internal linkage so that no AVX2 code can
// stand in for a function of the plain units.
#include <immintrin.h>

#include "screen/tile_convert_rows.h"

namespace qb::screen::detail {
namespace {

constexpr std::size_t kBlockColumns = 32;

[[gnu::always_inline]] inline __m256i load(const std::uint32_t* pixels) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)); }

[[gnu::always_inline]] inline void store(std::uint32_t* pixels, __m256i value) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), value); }

// The dword order that undoes the per-lane packing of four vectors of 8 pixels each.
[[gnu::always_inline]] inline __m256i pack_order() { return _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7); }

// Y of 32 pixels of one row. Each pixel's bytes B, G, R, X are shuffled to B, G, G, R so that one
// multiply-add gives 25B + 103G and 26G + 66R, both within a signed 16-bit word (the full sum,
// up to 56,228, is not); their wrapping 16-bit sum plus 16 * 256 + 128 is exact as unsigned.
[[gnu::always_inline]] inline __m256i luma32(const __m256i pixels[4]) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14,
                                           0, 1, 1, 2, 4, 5, 5, 6, 8, 9, 9, 10, 12, 13, 13, 14);
  const __m256i weights = _mm256_setr_epi8(25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66,
                                           25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66, 25, 103, 26, 66);
  const __m256i offset = _mm256_set1_epi16(16 * 256 + 128);
  __m256i words[4];
  for (int k = 0; k < 4; ++k) words[k] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(pixels[k], shuffle), weights);
  const __m256i low = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(words[0], words[1]), offset), 8);
  const __m256i high = _mm256_srli_epi16(_mm256_add_epi16(_mm256_hadd_epi16(words[2], words[3]), offset), 8);
  return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), pack_order());
}

// One chroma value (U or V) of 16 blocks as dwords, in block order 0-3 4-7 | 8-11 12-15 after the
// fix-up below: `sums` are the per-block channel sums, four blocks per vector.
[[gnu::always_inline]] inline void chroma16(const __m256i sums[4], __m256i weights, __m256i out[2]) {
  const __m256i rounding = _mm256_set1_epi32(512 + 128 * 1024);
  for (int half = 0; half < 2; ++half) {
    const __m256i value = _mm256_hadd_epi32(_mm256_madd_epi16(sums[2 * half], weights),
                                            _mm256_madd_epi16(sums[2 * half + 1], weights));
    // hadd leaves blocks 0 1 4 5 | 2 3 6 7; the quadword swap makes it 0 1 2 3 | 4 5 6 7.
    out[half] = _mm256_permute4x64_epi64(_mm256_srai_epi32(_mm256_add_epi32(value, rounding), 10), 0xD8);
  }
}

[[gnu::always_inline]] inline void convert_block(const std::uint32_t* top, const std::uint32_t* bottom, std::uint8_t* y_top,
                   std::uint8_t* y_bottom, std::uint8_t* u, std::uint8_t* v, std::uint32_t* keep_top,
                   std::size_t stride) {
  __m256i upper[4], lower[4];
  for (int k = 0; k < 4; ++k) {
    upper[k] = load(top + 8 * k);
    lower[k] = load(bottom + 8 * k);
  }
  if (keep_top) {
    for (int k = 0; k < 4; ++k) {
      store(keep_top + 8 * k, upper[k]);
      store(keep_top + stride + 8 * k, lower[k]);
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_top), luma32(upper));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y_bottom), luma32(lower));

  // Channel sums of each 2x2 block: the two pixels of a block in a row become adjacent bytes of
  // the same channel, one multiply-add by 1 sums them, and the two rows are added.
  const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                         0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  __m256i sums[4];
  for (int k = 0; k < 4; ++k) {
    sums[k] = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(upper[k], pairs), ones),
                               _mm256_maddubs_epi16(_mm256_shuffle_epi8(lower[k], pairs), ones));
  }
  __m256i us[2], vs[2];
  chroma16(sums, _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0), us);
  chroma16(sums, _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0), vs);
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(us[0], us[1]), _mm256_packs_epi32(vs[0], vs[1]));
  const __m256i ordered = _mm256_permutevar8x32_epi32(packed, pack_order());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(ordered));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(ordered, 1));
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
  // A bit per pixel of 8 that differ; the lowest is the first difference.
  const auto differing = [](const std::uint32_t* x, const std::uint32_t* y) {
    return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(load(x), load(y))))) & 0xFF;
  };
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
    if (const unsigned bits = differing(a + i, b + i)) return i + __builtin_ctz(bits);
  }
  for (; i < count; ++i) {
    if (a[i] != b[i]) return i;
  }
  return count;
}

}  // namespace qb::screen::detail
