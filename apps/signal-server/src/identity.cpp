/*
 * Checks and creates identifiers of fixed length and alphabet. The checks look at form alone, not
 * at whether an identifier was ever issued. PeerIdSource draws one key when built, and next()
 * sends a running counter through round() under that key. The counter has no lock, so calls to
 * next() on one object must not overlap.
 */
#include "identity.h"

#include "crypto.h"

namespace qb::signal {

bool is_lower_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string pc_id_from_credential(std::string_view credential) {
  return "D-" + sha256_hex(credential).substr(0, 24);
}

bool is_pc_id(std::string_view text) {
  if (text.size() != 26 || text[0] != 'D' || text[1] != '-') return false;
  for (char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_access_code(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string random_access_code() {
  // Rejection sampling keeps every code equally likely.
  constexpr std::uint32_t range = 100000000u;
  // The limit is 42 * 100000000 = 4200000000. Without the redraw, codes up to 94967295 would come
  // from 43 raw values and the others from 42.
  constexpr std::uint32_t limit = (0xffffffffu / range) * range;
  std::uint32_t value = 0;
  do {
    std::array<std::uint8_t, 4> raw{};
    random_fill(raw);
    value = std::uint32_t(raw[0]) << 24 | std::uint32_t(raw[1]) << 16 | std::uint32_t(raw[2]) << 8 | raw[3];
  } while (value >= limit);
  value %= range;
  std::string code(8, '0');
  // Filled from the last digit backwards, so small values keep their leading zeros: 1234 becomes
  // "00001234".
  for (int i = 7; i >= 0; --i) {
    code[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return code;
}

std::string random_token() { return to_hex(random_bytes(32)); }

PeerIdSource::PeerIdSource() { random_fill(key_); }

// The MAC input is the round number and then the half, lowest byte first. Including the number
// makes the four rounds differ under one key.
std::uint32_t PeerIdSource::round(int index, std::uint32_t half) const {
  std::string message(5, '\0');
  message[0] = static_cast<char>(index);
  for (int i = 0; i < 4; ++i) message[static_cast<std::size_t>(1 + i)] = static_cast<char>(half >> (8 * i));
  Bytes mac = hmac_sha256(key_, message);
  return std::uint32_t(mac[0]) << 24 | std::uint32_t(mac[1]) << 16 | std::uint32_t(mac[2]) << 8 | mac[3];
}

std::string PeerIdSource::next() {
  // Four Feistel rounds over the 64-bit counter: a bijection, so distinct counters give
  // distinct ids.
  std::uint64_t n = counter_++;
  std::uint32_t left = static_cast<std::uint32_t>(n >> 32);
  std::uint32_t right = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) {
    // The old right half is kept as the new left one, so a round can be undone although round()
    // itself cannot be inverted.
    std::uint32_t next_right = left ^ round(i, right);
    left = right;
    right = next_right;
  }
  std::uint64_t out = std::uint64_t(left) << 32 | right;
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(out >> (56 - 8 * i));
  return to_hex(bytes);
}

}  // namespace qb::signal
