/*
 * Builds the enrollment for an address and device identity, and checks whether an existing one
 * matches them, without touching the registry. Both paths reduce the address to its origin and
 * derive the credential from the identity's secret and that origin, so they must stay in step.
 */
#include "boot/enrollment_store.h"

#include "base/environment.h"
#include "base/signaling_url.h"

namespace qb::boot {

bool profile_dir_overridden() {
  try {
    return environment_variable("QBM_PROFILE_DIR").has_value();
  } catch (const Error&) {
    // Present but unreadable as text is still present.
    return true;
  }
}

Enrollment new_enrollment(std::string_view address, const profile::DeviceIdentity& identity) {
  const std::string origin = validate_signaling_url(address).origin();
  Enrollment enrollment;
  enrollment.credential = profile::hmac_sha256_hex(identity.secret.view(), origin);
  enrollment.server = origin;
  if (identity.password) enrollment.verifier = *identity.password;
  enrollment.desktop = true;
  return enrollment;
}

bool enrollment_belongs_to(const Enrollment& enrollment, std::string_view address,
                           const profile::DeviceIdentity& identity) {
  const std::string origin = validate_signaling_url(address).origin();
  // Compared first, so the HMAC is computed only when the server already matches.
  if (enrollment.server != origin) return false;
  const SecretString credential = profile::hmac_sha256_hex(identity.secret.view(), origin);
  return enrollment.credential.view() == credential.view();
}

}  // namespace qb::boot
