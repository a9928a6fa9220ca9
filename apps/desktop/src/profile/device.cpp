/*
 * Keeps the device identity in one sealed profile file and derives the per-origin values from its
 * secret. Loading runs as a single cycle under the profile lock: open, decode, apply the password
 * update, seal and write back. The derivations touch no file; the PC ID is a hash of the
 * credential, so whoever holds the credential can compute the ID without the secret.
 */
#include "profile/device.h"

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json_writer.h"
#include "base/random.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "profile/sealed_file.h"

namespace qb::profile {
namespace {

constexpr JsonField<DeviceIdentity> kDeviceFields[] = {
    {"secret", FieldPresence::required, [](JsonReader& in, DeviceIdentity& d) { d.secret = in.read_secret_string(); },
     [](JsonWriter& out, const DeviceIdentity& d) { out.string(d.secret.view()); }},
    {"password", FieldPresence::optional,
     [](JsonReader& in, DeviceIdentity& d) { d.password = in.read_optional(parse_password_record); },
     [](JsonWriter& out, const DeviceIdentity& d) {
       if (d.password) write_password_record(*d.password, out);
       else out.null();
     }},
};

SecretString new_device_secret() {
  auto random = random_bytes_32();
  SecretBuffer<char> text(64);
  write_hex(random, text.data());
  // The raw bytes are the secret as much as their digits are, so this copy is wiped too.
  secure_zero(random.data(), random.size());
  return SecretString(std::string_view(text.data(), text.size()));
}

}  // namespace

const JsonRecord<DeviceIdentity> kDeviceRecord{"Device", kDeviceFields};

SecretString encode_device_record(const DeviceIdentity& device) { return secret_record_text(kDeviceRecord, device); }

DeviceIdentity decode_device_record(std::string_view json) { return read_json_text(json, kDeviceRecord); }

DeviceIdentity load_device_identity(const PasswordUpdate& update) {
  const auto path = profile_file(kDeviceFile);
  // Held from read to write: of two processes starting on an empty profile, the second finds the
  // first one's secret instead of replacing it.
  FileLock guard = lock_profile();
  DeviceIdentity device;
  if (const auto opened = read_sealed_file(path)) {
    // `opened` is wiped when it goes out of scope, whether or not the read succeeds.
    device = decode_device_record(opened_text(*opened));
    if (update.mode() == PasswordUpdate::Mode::keep) return device;
  } else {
    // With no file, even `keep` goes on to the write below; otherwise the new secret would be lost
    // and the next load would yield another PC ID.
    device.secret = new_device_secret();
  }
  // Replacing the optional releases (and wipes) the stored password's key.
  device.password = update.mode() == PasswordUpdate::Mode::set ? update.password() : std::nullopt;
  write_sealed_file(path, encode_device_record(device).view());
  return device;
}

SecretString hmac_sha256_hex(std::string_view key, std::string_view message) {
  Sha256Digest mac = hmac_sha256(text_bytes(key), text_bytes(message));
  SecretBuffer<char> text(64);
  write_hex(mac, text.data());
  secure_zero(mac.data(), mac.size());
  return SecretString(std::string_view(text.data(), text.size()));
}

std::string derive_fixed_pc_id(std::string_view secret, std::string_view origin) {
  const SecretString credential = hmac_sha256_hex(secret, origin);
  // The hash runs over the 64 digits as text, not the 32 MAC bytes; hashing the bytes would change
  // the ID of each existing PC.
  const Sha256Digest digest = sha256(text_bytes(credential.view()));
  return "D-" + to_hex(std::span(digest.data(), 12));
}

bool matches_fixed_pc_id(std::string_view text) {
  // 26 is 2 for "D-" plus two digits for each of the 12 digest bytes.
  if (text.size() != 26 || text.substr(0, 2) != "D-") return false;
  for (char c : text.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qb::profile
