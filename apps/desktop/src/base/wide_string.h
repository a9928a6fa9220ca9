// UTF-8 inside the program, UTF-16 only at a Windows call.
#pragma once

#include <string>
#include <string_view>

namespace qb {

// UTF-8 to UTF-16. Fails with "경로를 변환할 수 없습니다." style errors from the caller's view:
// throws Error("텍스트를 변환할 수 없습니다.") on invalid UTF-8 or an embedded NUL when
// `reject_nul` is set (a text meant for a zero-terminated Windows call).
std::u16string utf8_to_utf16(std::string_view text, bool reject_nul = false);

// UTF-16 to UTF-8; unpaired surrogates fail with Error("텍스트를 변환할 수 없습니다.").
std::string utf16_to_utf8(std::u16string_view text);

// UTF-8 to Unicode scalar values and back, for rules that look at whole characters; invalid
// UTF-8 fails with Error("텍스트를 변환할 수 없습니다.").
std::u32string utf8_to_utf32(std::string_view text);
std::string utf32_to_utf8(std::u32string_view text);

// True when `text` is valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

#ifdef _WIN32
// Windows wide strings (wchar_t is UTF-16 there).
std::wstring widen(std::string_view text, bool reject_nul = true);
std::string narrow(std::wstring_view text);
#endif

}  // namespace qb
