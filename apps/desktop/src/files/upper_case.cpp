/*
 * Upper-cases text one character at a time by binary search in a sorted table, taking UTF-8
 * through UTF-32 and back.
 */
#include "files/upper_case.h"

#include <algorithm>

#include "base/wide_string.h"

namespace qb::files {

std::size_t upper_case_of(char32_t c, char32_t out[3]) {
  const auto* begin = detail::kUpperCaseMappings;
  const auto* end = begin + detail::kUpperCaseMappingCount;
  const auto* found =
      std::lower_bound(begin, end, c, [](const detail::UpperCaseMapping& m, char32_t code) { return m.code < code; });
  // The search yields the first code not below `c`, which may belong to another character.
  if (found == end || found->code != c) {
    out[0] = c;
    return 1;
  }
  std::copy_n(found->upper, found->length, out);
  return found->length;
}

std::u32string to_upper_case_full(std::u32string_view text) {
  std::u32string upper;
  upper.reserve(text.size());
  char32_t mapped[3];
  // `mapped` is filled before append reads it, and only the returned count is used.
  for (const char32_t c : text) upper.append(mapped, upper_case_of(c, mapped));
  return upper;
}

std::string to_upper_case_full(std::string_view text) { return utf32_to_utf8(to_upper_case_full(utf8_to_utf32(text))); }

}  // namespace qb::files
