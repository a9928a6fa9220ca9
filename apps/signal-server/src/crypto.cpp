/*
 * Wraps OpenSSL's random generator, digests, MACs and key derivation behind functions that return
 * buffers the caller owns, and adds hex conversion, comparison and wiping. Failures reported by
 * the random, PBKDF2 and HMAC calls become std::runtime_error, while from_hex answers malformed
 * text with false. OpenSSL takes several of the lengths as int, so those inputs must stay below 2
 * GiB.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace qb::signal {

void random_fill(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  // RAND_bytes returns 1 only on success. Throwing on anything else keeps callers from using a
  // buffer that was not filled with random data.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    throw std::runtime_error("random generator failed");
  }
}

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  random_fill(out);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    // The high half goes first: 0xa7 gives 'a' and then '7'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The output is assigned only once the whole text has decoded, so a failure leaves it unchanged.
// Empty text succeeds with no bytes, and digits of either case are accepted.
bool from_hex(std::string_view text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  Bytes result(text.size() / 2);
  for (std::size_t i = 0; i < result.size(); ++i) {
    int hi = hex_digit_value(text[2 * i]);
    int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "1f" gives 1 and 15, which combine to 16 + 15 = 31.
    result[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  out = std::move(result);
  return true;
}

Bytes sha256(std::string_view data) {
  Bytes out(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

Bytes pbkdf2_sha256(std::string_view password, std::span<const std::uint8_t> salt,
                    unsigned iterations, std::size_t key_len) {
  Bytes key(key_len);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(key_len), key.data()) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  return key;
}

std::string hmac_sha1_base64(std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_len)) {
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  // The 20 bytes of SHA-1 need 4 * (22 / 3) = 28 characters. EVP_EncodeBlock also writes a closing
  // zero, which lands on the string's own terminator and is not counted in n.
  std::string out(4 * ((mac_len + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(mac_len));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::string_view message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // The buffer starts at the largest digest size and is cut to the 32 bytes SHA-256 produces.
  out.resize(len);
  return out;
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Unequal lengths return at once, so only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void wipe(std::span<std::uint8_t> data) {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
  // again.
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

void wipe(std::string& text) {
  if (text.capacity() > 0) {
    // Growing to the full capacity, which does not reallocate, brings leftovers of an earlier,
    // longer text within reach of the wipe.
    text.resize(text.capacity());
    OPENSSL_cleanse(text.data(), text.size());
  }
  text.clear();
}

}  // namespace qb::signal
