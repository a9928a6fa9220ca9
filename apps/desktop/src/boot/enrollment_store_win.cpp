/*
 * Keeps the sealed enrollment in the machine registry and applies the rules for when it may be
 * read, written or removed. Each public function opens the key with just the rights it needs and
 * holds it in a scoped handle. Storing goes from record to JSON to sealed bytes to the registry
 * value, and matching runs the same path backwards. The started marker written by the signed-in
 * session makes the boot read return none.
 */
#include <windows.h>

#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "boot/enrollment_store.h"
#include "profile/installed_host.h"
#include "profile/protect.h"

namespace qb::boot {
namespace {

// Lets ScopedHandle close a registry key on every way out of a scope, thrown errors included.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static HKEY none() { return nullptr; }
  static bool valid(HKEY k) { return k != nullptr; }
  static void close(HKEY k) { RegCloseKey(k); }
};
using RegistryKey = ScopedHandle<RegistryKeyTraits>;

constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Quillbeam\\HostEnrollment";
constexpr const wchar_t* kEnrollmentValue = L"Enrollment";
constexpr const wchar_t* kConsolePairingValue = L"ConsolePairing";
constexpr const wchar_t* kDesktopStartedKey = L"DesktopStarted";

// The key in the 32-bit view, whichever view the process itself runs in.
RegistryKey open_enrollment_key(REGSAM rights) {
  RegistryKey key;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, rights | KEY_WOW64_32KEY, key.receive());
  if (status != ERROR_SUCCESS) throw Error(std::string(kEnrollmentKeyError), system_error(static_cast<DWORD>(status)));
  return key;
}

// Callers that accept an absent key or value filter out ERROR_FILE_NOT_FOUND before they call
// this.
void registry_status_error(LSTATUS status) {
  if (status != ERROR_SUCCESS) throw system_error(static_cast<DWORD>(status));
}

std::optional<std::vector<std::uint8_t>> read_enrollment_value(HKEY key) {
  std::vector<std::uint8_t> bytes(kEnrollmentValueLimit, 0);
  DWORD size = static_cast<DWORD>(bytes.size());
  // The buffer already has the largest accepted size, so one call is enough: a longer value fails
  // with a status instead of being read again, and the flag refuses types other than REG_BINARY.
  const LSTATUS status = RegGetValueW(key, nullptr, kEnrollmentValue, RRF_RT_REG_BINARY, nullptr, bytes.data(), &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  registry_status_error(status);
  // On return, size holds the number of bytes stored, so this drops the zero padding behind them.
  bytes.resize(size);
  return bytes;
}

void delete_value(HKEY key, const wchar_t* name) {
  const LSTATUS status = RegDeleteValueW(key, name);
  // An absent value counts as deleted, so repeating a delete does no harm.
  if (status != ERROR_FILE_NOT_FOUND) registry_status_error(status);
}

}  // namespace

void check_enrollment_key_access() { open_enrollment_key(KEY_SET_VALUE); }

std::optional<std::vector<std::uint8_t>> read_boot_enrollment() {
  const RegistryKey key = open_enrollment_key(KEY_READ);
  RegistryKey started;
  const LSTATUS status = RegOpenKeyExW(key.get(), kDesktopStartedKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY,
                                       started.receive());
  // Only the marker's existence matters. It is looked up before the value, so a marked key gives
  // none even while an enrollment is stored.
  if (status == ERROR_SUCCESS) return std::nullopt;
  if (status != ERROR_FILE_NOT_FOUND) registry_status_error(status);
  return read_enrollment_value(key.get());
}

void mark_desktop_started() {
  if (profile_dir_overridden()) return;
  const RegistryKey key = open_enrollment_key(KEY_CREATE_SUB_KEY);
  RegistryKey started;
  // A volatile key is not kept across a restart of Windows, which is what resets the marker. The
  // call opens the key if it already exists.
  registry_status_error(RegCreateKeyExW(key.get(), kDesktopStartedKey, 0, nullptr, REG_OPTION_VOLATILE,
                                        KEY_QUERY_VALUE | KEY_WOW64_32KEY, nullptr, started.receive(), nullptr));
}

bool enrollment_matches(std::string_view address, const profile::DeviceIdentity& identity) {
  if (profile_dir_overridden()) return identity.password.has_value();
  std::optional<std::vector<std::uint8_t>> sealed;
  {
    const RegistryKey key = open_enrollment_key(KEY_QUERY_VALUE);
    // The inner block closes the key before unsealing and parsing begin.
    sealed = read_enrollment_value(key.get());
  }
  if (!sealed) return false;
  std::optional<Enrollment> enrollment;
  {
    // The plaintext wipes itself when this block ends, whether or not it parsed.
    const SecretBytes plain = profile::dpapi_transform(*sealed, false, true);
    enrollment = parse_enrollment(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  }
  return enrollment_belongs_to(*enrollment, address, identity);
}

void store_enrollment(std::string_view address, const profile::DeviceIdentity* identity) {
  if (!profile::running_as_installed_host()) return;
  if (profile_dir_overridden()) return;
  const RegistryKey key = open_enrollment_key(KEY_QUERY_VALUE | KEY_SET_VALUE);
  // Done before the identity is looked at, so the pairing value goes whether an enrollment is then
  // stored or deleted.
  delete_value(key.get(), kConsolePairingValue);
  if (identity == nullptr || !identity->password) {
    delete_value(key.get(), kEnrollmentValue);
    return;
  }
  // The new value is fully built and sealed before the write, so an error up to there leaves the
  // previous enrollment in place.
  const Enrollment enrollment = new_enrollment(address, *identity);
  const SecretString plain = write_enrollment(enrollment);
  const SecretBytes sealed = profile::dpapi_transform(
      std::span(reinterpret_cast<const std::uint8_t*>(plain.view().data()), plain.view().size()), true, true);
  registry_status_error(RegSetValueExW(key.get(), kEnrollmentValue, 0, REG_BINARY, sealed.data(),
                                       static_cast<DWORD>(sealed.size())));
}

}  // namespace qb::boot
