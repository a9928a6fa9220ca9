// The device identity of a profile: a random secret created on first use and the optional device
// password. From the secret come, separately for each signaling server origin, the device
// credential (a keyed hash the PC presents as its bearer authorisation when it hosts) and the
// fixed PC ID ("D-" and 24 hexadecimal digits) that operators type to reach this PC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.h"
#include "base/secret.h"
#include "profile/password.h"

namespace qb::profile {

// The identity as stored in "device.bin" and as loaded. Releasing it wipes the secret text and the
// password's key.
struct DeviceIdentity {
  SecretString secret;                // 64 lowercase hexadecimal digits of 32 random bytes
  std::optional<Password> password;  // absent when no device password is set
};

// What load_device_identity does with the stored password.
class PasswordUpdate {
 public:
  // The stored password stays; an existing file is not rewritten.
  static PasswordUpdate Keep() { return PasswordUpdate(Mode::keep, std::nullopt); }
  // The password becomes absent; the file is rewritten.
  static PasswordUpdate Clear() { return PasswordUpdate(Mode::clear, std::nullopt); }
  // The password becomes `password`; the file is rewritten.
  static PasswordUpdate Set(Password password) { return PasswordUpdate(Mode::set, std::move(password)); }

  enum class Mode { keep, clear, set };
  Mode mode() const { return mode_; }
  const std::optional<Password>& password() const { return password_; }

 private:
  PasswordUpdate(Mode mode, std::optional<Password> password) : mode_(mode), password_(std::move(password)) {}
  Mode mode_;
  std::optional<Password> password_;
};

// The "device.bin" record "Device": "secret" (required string) and "password" (null, absent, or a
// Password), as an object in any order or an array of exactly the two values.
extern const JsonRecord<DeviceIdentity> kDeviceRecord;

// The compact JSON text that is sealed into "device.bin": {"secret":S,"password":null|P}.
SecretString encode_device_record(const DeviceIdentity& device);
// Reads that text; throws the JSON reader's error.
DeviceIdentity decode_device_record(std::string_view json);

// Loads the identity under the profile lock, creating it on first use (32 random bytes as the
// secret), and applies `update`. Throws the profile's file errors, "Windows 사용자 보호 저장소를 열
// 수 없습니다." for a "device.bin" that cannot be opened, the JSON reader's error for one that is not
// a Device (the file is then left as it is), and "난수를 생성할 수 없습니다." on first use.
DeviceIdentity load_device_identity(const PasswordUpdate& update);

// The 64 lowercase hexadecimal digits of HMAC-SHA256(key, message). With the device secret's text
// as key and a server origin as message it is the device credential of that server. The result
// wipes itself.
SecretString hmac_sha256_hex(std::string_view key, std::string_view message);

// The fixed PC ID for `origin`: "D-" and the first 12 bytes, in lowercase hexadecimal, of
// SHA-256 over the device credential's 64 ASCII characters.
std::string derive_fixed_pc_id(std::string_view secret, std::string_view origin);

// True when `text` has the form of a fixed PC ID: exactly "D-" and 24 characters 0-9 or a-f.
bool matches_fixed_pc_id(std::string_view text);

}  // namespace qb::profile
