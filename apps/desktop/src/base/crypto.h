// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256: the system's implementation in the Windows build
// (BCrypt), OpenSSL's libcrypto in the native build. Both pass the same published vectors.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace qb {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;

// SHA-1 (FIPS 180-4) of `data`. Only where a protocol fixes it (the WebSocket accept key); never
// for anything that must resist forgery.
Sha1Digest sha1(std::span<const std::uint8_t> data);

// SHA-256 (FIPS 180-4) of `data`.
Sha256Digest sha256(std::span<const std::uint8_t> data);

// HMAC-SHA256 (RFC 2104) of `message` under `key`. The result is secret when the key is.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// PBKDF2 (RFC 8018) with HMAC-SHA256 as the pseudo-random function: fills `out` with the key
// derived from `password` and `salt` in `iterations` rounds (at least 1).
void pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out);

// SHA-256 over data that arrives in pieces (a file read in blocks, for example).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> data);
  // The digest of everything given so far; the object is then reset for a new message.
  Sha256Digest finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qb
