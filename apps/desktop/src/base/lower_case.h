// Unicode lower-case mapping of typed text (e-mail addresses), per character.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// `text` (valid UTF-8) with every character replaced by its lower-case mapping (the system's
// invariant mapping on Windows, the C.UTF-8 locale's elsewhere). Throws Error
// "텍스트를 변환할 수 없습니다." for text that is not valid UTF-8.
std::string to_lower_case(std::string_view text);

}  // namespace qb
