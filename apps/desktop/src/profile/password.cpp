/*
 * Turns a typed password into a salt and derived key, and moves that pair to and from JSON. One
 * field table drives both directions, so reader and writer use the same names.
 */
#include "profile/password.h"

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json_writer.h"

namespace qb::profile {
namespace {

// make_proof needs nothing but the key, so the key is read as a secret while the salt is a plain
// array.
constexpr JsonField<Password> kPasswordFields[] = {
    {"salt", FieldPresence::required, [](JsonReader& in, Password& p) { p.salt = in.read_byte_array<16>(); },
     [](JsonWriter& out, const Password& p) { out.bytes(p.salt); }},
    {"key", FieldPresence::required, [](JsonReader& in, Password& p) { in.read_secret_bytes(p.key, 32); },
     [](JsonWriter& out, const Password& p) { out.bytes(p.key); }},
};

}  // namespace

const JsonRecord<Password> kPasswordRecord{"Password", kPasswordFields};

void write_password_record(const Password& password, JsonWriter& out) { out.record(kPasswordRecord, password); }

Password parse_password_record(JsonReader& in) { return in.read_record(kPasswordRecord); }

Password hash_device_password(SecretString&& password, const std::array<std::uint8_t, 16>& salt) {
  Password out;
  out.salt = salt;
  out.key = SecretBytes(32);
  pbkdf2_hmac_sha256(text_bytes(password.view()), salt, kPasswordIterations, std::span(out.key.data(), out.key.size()));
  // The derivation above reads this buffer, so the wipe has to come after it.
  password.wipe();
  return out;
}

}  // namespace qb::profile
