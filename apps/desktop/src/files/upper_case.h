// Full Unicode upper-casing, where one character may become several (‘ß’ becomes "SS"), as the
// duplicate-name rule of a batch needs it. The table is generated at build time from the Unicode
// data files (tools/make_upper_case_table.py); no system call takes part, so both sides of a
// transfer agree whatever their system's own mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::files {

// `text` with every character replaced by its full upper-case mapping (unconditional mappings
// only). Text that is not valid UTF-8 fails with Error("텍스트를 변환할 수 없습니다.").
std::string to_upper_case_full(std::string_view text);
std::u32string to_upper_case_full(std::u32string_view text);

// The upper case of one character: `out` receives one to three characters, the count is returned
// (the character itself, count 1, when it has no upper case of its own).
std::size_t upper_case_of(char32_t c, char32_t out[3]);

namespace detail {

struct UpperCaseMapping {
  char32_t code;
  unsigned char length;
  char32_t upper[3];
};

// Sorted by code; generated.
extern const UpperCaseMapping kUpperCaseMappings[];
extern const std::size_t kUpperCaseMappingCount;

}  // namespace detail
}  // namespace qb::files
