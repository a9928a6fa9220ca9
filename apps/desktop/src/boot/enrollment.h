// The installed host's enrollment: which signaling server this PC is enrolled with, the bearer
// credential it presents there, the device password's verifier and whether the host service runs
// full host sessions. Stored sealed in machine scope as the registry value "Enrollment".
#pragma once

#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/secret.h"
#include "profile/password.h"

namespace qb::boot {

struct Enrollment {
  std::string server;        // origin text of the signaling server
  SecretString credential;   // 64 lowercase hex digits; the bearer on that server
  profile::Password verifier;
  bool desktop = false;      // full host sessions with the desktop service's screen
};

// "server", "credential", "verifier", "desktop": an object in any order (unknown keys skipped)
// or an array of the four values in this order.
extern const JsonRecord<Enrollment> kEnrollmentRecord;

// Reads the unsealed bytes; throws the JSON reader's error.
Enrollment parse_enrollment(std::string_view plaintext);

// The compact JSON of the record, keys in field order; the buffer wipes itself.
SecretString write_enrollment(const Enrollment& enrollment);

}  // namespace qb::boot
