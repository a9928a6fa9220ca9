/*
 * Converts text between UTF-8, UTF-16 and UTF-32 and refuses malformed input instead of
 * substituting characters. The UTF-8 conversions and the validity check step through decode_one,
 * which moves an index past one scalar value. The conversions back to UTF-8 end in append_utf8,
 * which has no range check and relies on its callers to rule out surrogates and values past
 * U+10FFFF. A failed conversion throws, so the caller gets no partial text.
 */
#include "base/wide_string.h"

#include <cstdint>

#include "base/error.h"

namespace qb {
namespace {

constexpr const char* kConversionError = "텍스트를 변환할 수 없습니다.";

// Decodes one scalar value at `i`; returns false on malformed input.
bool decode_one(std::string_view s, std::size_t& i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    i += 1;
    return true;
  }
  int len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length, so the check after the loop can refuse
    // overlong forms: C0 80 decodes to 0, which is below 0x80.
    len = 2, out = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, out = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, out = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Checked before the loop so that s[i + k] stays inside the view; a sequence cut off by the end
  // of the text is malformed.
  if (i + len > s.size()) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    out = (out << 6) | (b & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  // The index moves only on success. After a failure, out may already hold a partial value.
  i += len;
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  char32_t c;
  while (i < text.size()) {
    if (!decode_one(text, i, c)) return false;
  }
  return true;
}

std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes look like 10xxxxxx and add 0, so EA B0 80 counts as 1. Nothing is validated
  // here.
  for (unsigned char b : text) n += (b & 0xC0) != 0x80;
  return n;
}

std::u16string utf8_to_utf16(std::string_view text, bool reject_nul) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t c;
  while (i < text.size()) {
    if (!decode_one(text, i, c) || (reject_nul && c == 0)) throw Error(kConversionError);
    if (c >= 0x10000) {
      // The 20 bits left after the subtraction split into two halves: U+1F600 leaves 0xF600,
      // giving D83D and DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // A single unit needs at most three bytes, and a surrogate pair needs four for its two units.
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
        throw Error(kConversionError);
      }
      // The ++i consumes the low surrogate, so the loop's own increment then moves past the pair.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      throw Error(kConversionError);
    }
    append_utf8(out, c);
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  char32_t c;
  while (i < text.size()) {
    if (!decode_one(text, i, c)) throw Error(kConversionError);
    out.push_back(c);
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size() * 4);
  for (const char32_t c : text) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw Error(kConversionError);
    append_utf8(out, c);
  }
  return out;
}

#ifdef _WIN32
std::wstring widen(std::string_view text, bool reject_nul) {
  const std::u16string u = utf8_to_utf16(text, reject_nul);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace qb
