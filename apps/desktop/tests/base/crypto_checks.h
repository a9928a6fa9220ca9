// The vector checks themselves, compiled into both the native and the Windows test executables.
#pragma once

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/hex.h"
#include "crypto_vectors.h"

namespace qb::test {

inline void check_sha256_vectors() {
  for (const auto& v : sha256_vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(to_hex(sha256(v.message)), v.digest_hex);
    // The same message in uneven pieces through the incremental form.
    Sha256 h;
    std::span<const std::uint8_t> rest(v.message);
    for (std::size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      const std::size_t n = std::min(piece, rest.size());
      h.update(rest.first(n));
      rest = rest.subspan(n);
    }
    EXPECT_EQ(to_hex(h.finish()), v.digest_hex);
    // finish() leaves the object ready for the next message.
    h.update(v.message);
    EXPECT_EQ(to_hex(h.finish()), v.digest_hex);
  }
}

inline void check_hmac_sha256_vectors() {
  for (const auto& v : hmac_sha256_vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(to_hex(hmac_sha256(v.key, v.message)).substr(0, v.mac_hex.size()), v.mac_hex);
  }
  // An empty key is allowed; its MAC differs from that of a one-byte zero key only by the key
  // length, which HMAC pads away, so the two agree.
  const auto msg = bytes_of("message");
  EXPECT_EQ(hmac_sha256({}, msg), hmac_sha256(std::vector<std::uint8_t>{0}, msg));
  EXPECT_NE(hmac_sha256({}, msg), hmac_sha256(std::vector<std::uint8_t>{1}, msg));
}

inline void check_pbkdf2_vectors() {
  for (const auto& v : pbkdf2_sha256_vectors()) {
    SCOPED_TRACE(v.name);
    std::vector<std::uint8_t> out(v.key_hex.size() / 2);
    pbkdf2_hmac_sha256(v.password, v.salt, v.iterations, out);
    EXPECT_EQ(to_hex(out), v.key_hex);
  }
}

}  // namespace qb::test
