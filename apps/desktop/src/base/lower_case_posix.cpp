/*
 * Lower-cases by mapping one code point at a time with the C library, so the number of characters
 * stays the same. Surrogate pairs are joined before the mapping and split again after it.
 */
#include <locale.h>
#include <wctype.h>

#include "base/error.h"
#include "base/lower_case.h"
#include "base/wide_string.h"

namespace qb {

std::string to_lower_case(std::string_view text) {
  if (!is_valid_utf8(text)) throw Error("텍스트를 변환할 수 없습니다.");
  // The C locale maps ASCII only; C.UTF-8 carries the Unicode tables.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const std::u16string utf16 = utf8_to_utf16(text);
  std::u32string chars;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size()) {
      // D801 DC00 gives 0x10400. The second half needs no test because valid UTF-8 converts to
      // whole pairs.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    // If the locale could not be created, the process's current locale decides the mapping.
    chars.push_back(utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8))
                         : static_cast<char32_t>(towlower(static_cast<wint_t>(c))));
  }
  std::u16string out;
  for (char32_t c : chars) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return utf16_to_utf8(out);
}

}  // namespace qb
