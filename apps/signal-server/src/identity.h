// The identifiers the server hands out or derives: device credentials and PC IDs, access codes,
// participant ids and operator tokens.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb::signal {

// True for exactly 64 lower-case hexadecimal digits (a device credential or a login token).
bool is_lower_hex64(std::string_view text);

// "D-" and the first 24 lower-case hex digits of SHA-256 over the credential's ASCII text.
std::string pc_id_from_credential(std::string_view credential);

// "D-" followed by 24 lower-case hexadecimal digits.
bool is_pc_id(std::string_view text);

// Exactly 8 ASCII decimal digits.
bool is_access_code(std::string_view text);

// A fresh access code: 8 uniformly drawn decimal digits.
std::string random_access_code();

// A fresh login token: 32 random bytes as 64 lower-case hex digits.
std::string random_token();

// Participant ids: 16 hex digits that look random and are never repeated within one process,
// because each is a keyed permutation of a counter (nothing has to be remembered to avoid reuse).
class PeerIdSource {
 public:
  PeerIdSource();
  std::string next();

 private:
  std::uint32_t round(int index, std::uint32_t half) const;
  std::array<std::uint8_t, 32> key_{};
  std::uint64_t counter_ = 0;
};

}  // namespace qb::signal
