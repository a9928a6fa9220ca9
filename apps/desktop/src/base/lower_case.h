// Unicode lower-case mapping of typed text (e-mail addresses, address-book searches).
#pragma once

#include <string>
#include <string_view>

namespace qb {

// `text` (valid UTF-8) under the full Unicode lower-case mapping: one character may become two
// ("İ" gives "i" and a combining dot), and a capital sigma at the end of a word becomes "ς".
// The same tables on every platform, so that a search matches alike wherever it runs. Throws
// Error "텍스트를 변환할 수 없습니다." for text that is not valid UTF-8.
std::string to_lower_case(std::string_view text);

}  // namespace qb
