/*
 * Trims by narrowing a view from the front and then from the back, one decoded character at a
 * time, stopping at the first character that is not white space or does not decode.
 */
#include "base/white_space.h"

#include <cstddef>

namespace qb {
namespace {

// Decodes the well-formed UTF-8 sequence starting at `bytes[i]`; 0 when there is none.
std::size_t sequence_at(std::string_view bytes, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  std::size_t length;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, out = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, out = b0 & 0x0F;
  } else {
    return 0;  // no white space needs four bytes
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 gives 0x3, 0xC0, then 0x3000.
    out = (out << 6) | (b & 0x3F);
  }
  return length;
}

// Start of the UTF-8 sequence that ends at `bytes[end - 1]`.
std::size_t sequence_start_before(std::string_view bytes, std::size_t end) {
  // Needs `end` of at least 1, which the caller's empty check ensures.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  char32_t c;
  while (!text.empty()) {
    const std::size_t length = sequence_at(text, 0, c);
    // Length is tested first because `c` may be unset when decoding fails.
    if (length == 0 || !is_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t start = sequence_start_before(text, text.size());
    const std::size_t length = sequence_at(text, start, c);
    // For bytes 20 80 the blank decodes with length 1, not 2, so the stray 80 stays.
    if (length == 0 || start + length != text.size() || !is_white_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace qb
