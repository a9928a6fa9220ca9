/*
 * Checks the answer to a WebSocket upgrade request. The expected accept value is computed from the
 * request's key, by SHA-1 and then Base64, and must match the one in the answer, whose upgrade and
 * connection values are tested first.
 */
#include "main/websocket_handshake.h"

#include <cstdint>
#include <span>

#include "base/ascii_case.h"
#include "base/crypto.h"
#include "base/white_space.h"

namespace qb::main {
namespace {

// Fixed by the WebSocket protocol; both ends must use the same text.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// True when the comma-separated list `value` holds `token`.
bool has_token(std::string_view value, std::string_view token) {
  // Compares item by item: `keep-alive, upgrade` holds `Upgrade`, while `upgraded` does not.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (equal_ignoring_ascii_case(trim_white_space(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string base64_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    // A group of n bytes gives n + 1 digits, then padding: the single byte 0x4D becomes 0x4D0000,
    // digits 19 and 16, so "TQ==".
    for (std::size_t d = 0; d < 4; ++d) out.push_back(d <= n ? kDigits[(group >> (18 - 6 * d)) & 0x3F] : '=');
  }
  return out;
}

std::string websocket_accept_for(std::string_view key) {
  std::string input(key);
  input.append(kAcceptGuid);
  // The key is hashed as the text that was sent, without decoding its Base64.
  const Sha1Digest digest = sha1(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return base64_text(digest);
}

bool upgrade_answer_valid(const UpgradeAnswer& answer, std::string_view key) {
  if (key.empty() || !answer.upgrade || !answer.connection || !answer.accept) return false;
  // The accept value is compared with its case, which is significant in Base64.
  return equal_ignoring_ascii_case(trim_white_space(*answer.upgrade), "websocket") && has_token(*answer.connection, "Upgrade") &&
         trim_white_space(*answer.accept) == websocket_accept_for(key);
}

}  // namespace qb::main
