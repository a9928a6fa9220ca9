// Cryptographic primitives of the signaling server, all on OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qb::signal {

using Bytes = std::vector<std::uint8_t>;

// Fills `out` from the system's random generator; throws std::runtime_error when it fails.
void random_fill(std::span<std::uint8_t> out);
Bytes random_bytes(std::size_t n);

// Lower-case hexadecimal of `data`.
std::string to_hex(std::span<const std::uint8_t> data);
// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);
// Decodes hexadecimal text (either case); false for odd length or a non-hex character.
bool from_hex(std::string_view text, Bytes& out);

// SHA-256 of `data`, raw and as lower-case hex.
Bytes sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// PBKDF2-HMAC-SHA256(password, salt, iterations, key_len).
Bytes pbkdf2_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                    unsigned iterations, std::size_t key_len);

// base64(HMAC-SHA1(key, message)): the TURN shared-secret credential.
std::string hmac_sha1_base64(std::string_view key, std::string_view message);

// HMAC-SHA256(key, message), raw.
Bytes hmac_sha256(std::span<const std::uint8_t> key, std::string_view message);

// Compares in time that depends only on the lengths.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites the bytes (and, for a string, its whole capacity) with zeros.
void wipe(std::span<std::uint8_t> data);
void wipe(std::string& text);

}  // namespace qb::signal
