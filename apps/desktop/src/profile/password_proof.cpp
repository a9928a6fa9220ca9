/*
 * Builds the challenge message, signs it with the record's derived key and checks a received
 * proof. Both sides must build the message from the same three texts in the same order. make_proof
 * returns hex text while verify_proof takes raw bytes, so a proof is decoded in between.
 */
#include "profile/password_proof.h"

#include "base/crypto.h"
#include "base/hex.h"

namespace qb::profile {

std::string proof_message(std::string_view host_id, std::string_view operator_id, std::string_view nonce) {
  std::string message(kProofTag);
  // Ids "a" and "b" with nonce "n" give "QB-device-proof1a|b|n".
  message.append(host_id).append("|").append(operator_id).append("|").append(nonce);
  return message;
}

std::string make_proof(const Password& key, std::string_view message) {
  Sha256Digest mac = hmac_sha256(std::span<const std::uint8_t>(key.key.data(), key.key.size()), text_bytes(message));
  std::string text = to_hex(mac);
  secure_zero(mac.data(), mac.size());
  return text;
}

bool verify_proof(const Password* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> proof) {
  if (key == nullptr) return false;
  const Sha256Digest expected = hmac_sha256(std::span<const std::uint8_t>(key->key.data(), key->key.size()), message);
  // The loop below indexes proof by the digest's length, so any other length must leave here.
  if (proof.size() != expected.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) difference |= expected[i] ^ proof[i];
  return difference == 0;
}

}  // namespace qb::profile
