/*
 * Maps the enrollment record to and from JSON through one field table, so reading and writing
 * share the same keys. Both sides work on plaintext; sealing and unsealing are left to the
 * callers.
 */
#include "boot/enrollment.h"

#include "base/json_writer.h"

namespace qb::boot {
namespace {

// Row order is also the order of the array form, so moving a row changes how a stored array is
// read.
constexpr JsonField<Enrollment> kEnrollmentFields[] = {
    {"server", FieldPresence::required, [](JsonReader& in, Enrollment& e) { e.server = in.read_string(); },
     [](JsonWriter& out, const Enrollment& e) { out.string(e.server); }},
    {"credential", FieldPresence::required,
     [](JsonReader& in, Enrollment& e) { e.credential = in.read_secret_string(); },
     [](JsonWriter& out, const Enrollment& e) { out.string(e.credential.view()); }},
    {"verifier", FieldPresence::required,
     [](JsonReader& in, Enrollment& e) { e.verifier = profile::parse_password_record(in); },
     [](JsonWriter& out, const Enrollment& e) { profile::write_password_record(e.verifier, out); }},
    {"desktop", FieldPresence::required, [](JsonReader& in, Enrollment& e) { e.desktop = in.read_bool(); },
     [](JsonWriter& out, const Enrollment& e) { out.boolean(e.desktop); }},
};

}  // namespace

const JsonRecord<Enrollment> kEnrollmentRecord{"Enrollment", kEnrollmentFields};

Enrollment parse_enrollment(std::string_view plaintext) { return read_json_text(plaintext, kEnrollmentRecord); }

SecretString write_enrollment(const Enrollment& enrollment) {
  JsonWriter out;
  out.record(kEnrollmentRecord, enrollment);
  // The text contains the credential in clear, so it leaves the writer as a SecretString.
  return out.take_secret();
}

}  // namespace qb::boot
