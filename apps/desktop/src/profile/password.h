// Device password records: a random salt and the key that PBKDF2 derives from the password and
// that salt. The password itself is never stored; both sides of a password challenge work with
// this record. Stored as the device's own password, as the installed host's verifier and inside a
// contact's remembered password.
#pragma once

#include <array>
#include <cstdint>

#include "base/json_record.h"
#include "base/secret.h"

namespace qb {
class JsonWriter;
}  // namespace qb

namespace qb::profile {

struct Password {
  std::array<std::uint8_t, 16> salt{};  // drawn once when the password is set; not secret
  SecretBytes key;                      // 32 bytes, PBKDF2-HMAC-SHA256; wiped on release
};

// PBKDF2 rounds of a device password.
inline constexpr std::uint32_t kPasswordIterations = 600000;

// The record's fields: "salt" (an array of 16 byte values) and "key" (32 byte values).
extern const JsonRecord<Password> kPasswordRecord;

// Appends {"salt":[...],"key":[...]} to `out`, bytes as decimal integers.
void write_password_record(const Password& password, JsonWriter& out);

// Reads a Password at the reader's position: an object with "salt" and "key" in either order
// (other keys skipped) or an array of the two; exactly 16 and 32 integers 0 to 255. Failures are
// the reader's errors and fail the enclosing record.
Password parse_password_record(JsonReader& in);

// Derives the key of `password` (its UTF-8 bytes exactly as typed) with `salt`: PBKDF2 with
// HMAC-SHA256, 600000 rounds, 32 bytes. Never fails. Afterwards the password's buffer, including
// its unused capacity, holds only zeros. Slow by design: callers run it as a blocking job, never
// on a window or session thread.
Password hash_device_password(SecretString&& password, const std::array<std::uint8_t, 16>& salt);

}  // namespace qb::profile
