// Hexadecimal text for byte strings: lowercase when written, either letter case when read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Writes the 2 * bytes.size() lowercase digits of `bytes` (high nibble first) to `out`, which must
// have room for them. For secrets whose text form lives in a wiping buffer.
void write_hex(std::span<const std::uint8_t> bytes, char* out);

// The lowercase hexadecimal text of `bytes`.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Decodes hexadecimal text (digits in either letter case). Throws Error "Odd number of digits",
// or "Invalid character 'c' at position i" naming the first offending character and its
// zero-based byte position.
std::vector<std::uint8_t> from_hex(std::string_view text);

// The bytes of a text, for the byte-oriented routines.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace qb
