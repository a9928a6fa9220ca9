/*
 * Converts between bytes and hexadecimal text. Decoding checks the whole text before it allocates
 * or converts anything, so a failure can name the exact character and no partial result arises.
 */
#include "base/hex.h"

#include "base/error.h"

namespace qb {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole UTF-8 character that starts at `i` (one byte when the text is not valid there), so
// that the message shows what the user would see.
std::string_view character_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 1;
  if (lead >= 0xF0) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC0) len = 2;
  // A character cut off by the end of the text shrinks to its lead byte, which also keeps the loop
  // below within bounds.
  if (i + len > text.size()) len = 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return text.substr(i, 1);
  }
  return text.substr(i, len);
}

}  // namespace

void write_hex(std::span<const std::uint8_t> bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0F];
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  write_hex(bytes, out.data());
  return out;
}

std::vector<std::uint8_t> from_hex(std::string_view text) {
  // Checked first, so "xyz" fails for its length and not for its letters.
  if (text.size() % 2 != 0) throw Error("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) < 0) {
      std::string message = "Invalid character '";
      message += character_at(text, i);
      message += "' at position ";
      message += std::to_string(i);
      throw Error(std::move(message));
    }
  }
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // No digit can be -1 here, since the loop above rejected those. "4f" gives 4 << 4 | 15 = 79.
    out[i] = static_cast<std::uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
  }
  return out;
}

}  // namespace qb
