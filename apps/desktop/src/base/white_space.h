// Unicode White_Space: the characters that typed texts (server addresses, e-mail addresses) lose
// at both ends.
#pragma once

#include <string_view>

namespace qb {

// True for the code points of the Unicode White_Space property: tab, line feed, vertical tab,
// form feed, carriage return, blank, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) noexcept;

// `text` (UTF-8) without the white space at its start and end.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace qb
