/*
 * Lower-cases through the Windows mapping for the invariant locale, so user settings have no
 * influence. The first call only measures the result and the second fills it.
 */
#include <windows.h>

#include "base/error.h"
#include "base/lower_case.h"
#include "base/wide_string.h"

namespace qb {

std::string to_lower_case(std::string_view text) {
  // LCMapStringEx rejects a zero length, so empty text would otherwise throw.
  if (text.empty()) return {};
  const std::wstring wide = widen(text, false);
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
  if (length <= 0) throw Error("텍스트를 변환할 수 없습니다.");
  std::wstring lower(static_cast<std::size_t>(length), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(),
                    length, nullptr, nullptr, 0) != length) {
    throw Error("텍스트를 변환할 수 없습니다.");
  }
  return narrow(lower);
}

}  // namespace qb
