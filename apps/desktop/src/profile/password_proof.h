// The proof of a device password in a challenge: an HMAC-SHA256 under the Password record's key
// over a message that binds the host, the operator and the nonce. The host session, the operator
// and the installed host's boot registration all make and check proofs here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "profile/password.h"

namespace qb::profile {

// The fixed 16-byte ASCII tag at the start of every proof message.
inline constexpr std::string_view kProofTag = "QB-device-proof1";
static_assert(kProofTag.size() == 16);

// The bytes a proof covers: the tag, the host's id, "|", the operator's id, "|", the nonce text.
std::string proof_message(std::string_view host_id, std::string_view operator_id, std::string_view nonce);

// The proof of `message` under `key`: 64 lowercase hexadecimal digits.
std::string make_proof(const Password& key, std::string_view message);

// True when `key` is present and `proof` is exactly HMAC-SHA256(key, message); the comparison
// takes the same time wherever the bytes differ.
bool verify_proof(const Password* key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> proof);

}  // namespace qb::profile
