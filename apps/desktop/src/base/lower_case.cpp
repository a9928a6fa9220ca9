/*
 * Lower-cases text one code point at a time, between a decoding and an encoding step. Capital
 * sigma is settled by its neighbours, then a table of special mappings is tried, and the remaining
 * characters go through a table of runs.
 */
#include "base/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb {
namespace {

// Covers every stride-th code point from first to last. A run from 0x100 with stride 2 and delta 1
// maps 0x102 to 0x103 and leaves 0x103 alone.
struct LowerRun {
  char32_t first, last;
  std::int32_t delta;
  std::uint32_t stride;
};
struct LowerSpecial {
  char32_t code;
  char32_t lower[3];
  std::size_t length;
};
struct CodeRange {
  char32_t first, last;
};

#include "base/lower_case_table.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // Finds the first range starting after c, so only the one before it can contain c. The ranges
  // must be sorted and must not overlap.
  const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                   [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

char32_t simple_lower(char32_t c) {
  const auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                   [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

// Final_Sigma: a cased letter comes before (case-ignorable characters may stand between) and
// none comes after.
bool final_sigma(const std::u32string& chars, std::size_t at) {
  std::size_t i = at;
  bool before = false;
  while (i > 0) {
    const char32_t c = chars[--i];
    // Tested before kCased because some characters have both properties, and those must be passed
    // over.
    if (in_ranges(kCaseIgnorable, c)) continue;
    before = in_ranges(kCased, c);
    break;
  }
  if (!before) return false;
  for (std::size_t j = at + 1; j < chars.size(); ++j) {
    if (in_ranges(kCaseIgnorable, chars[j])) continue;
    return !in_ranges(kCased, chars[j]);
  }
  return true;
}

}  // namespace

std::string to_lower_case(std::string_view text) {
  const std::u32string chars = utf8_to_utf32(text);
  std::u32string out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\u03A3') {
      // Looks at the original characters, not at the lowered output.
      out.push_back(final_sigma(chars, i) ? U'\u03C2' : U'\u03C3');
      continue;
    }
    const auto special = std::find_if(std::begin(kLowerSpecial), std::end(kLowerSpecial),
                                      [c](const LowerSpecial& s) { return s.code == c; });
    if (special != std::end(kLowerSpecial)) {
      out.append(special->lower, special->length);
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return utf32_to_utf8(out);
}

}  // namespace qb
