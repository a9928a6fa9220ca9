/*
 * Cleans names and reads message types without needing a session.
 */
#include "call/signal_vocabulary.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/json_message.h"

namespace qb::call {

std::string sanitize_peer_name(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 40;) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Clips a character cut off at the end of the text, so the two-byte decoding below never reads
    // past it.
    length = std::min(length, text.size() - i);
    char32_t c = lead;
    // Two-byte characters are decoded to find the controls U+0080 to U+009F: the bytes C2 85 give
    // 0x85 and are dropped. Longer ones keep their lead byte, 0xE0 or more, which never counts as
    // control.
    if (length == 2) c = ((lead & 0x1F) << 6) | (text[i + 1] & 0x3F);
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (!control) {
      out.append(text.substr(i, length));
      ++kept;
    }
    i += length;
  }
  return out;
}

std::string signal_type(const nlohmann::json& message) {
  const std::string type = message_text(message, "type");
  if (type.size() < 3 || type.size() > 17) return {};
  return type;
}

}  // namespace qb::call
