// The installed host's registry key as the tests see it: created and removed in the 32-bit view
// (the installation's part), and its value and subkey read and written directly.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace qb::test {

inline constexpr const wchar_t* kEnrollmentKey = L"SOFTWARE\\Quillbeam\\HostEnrollment";

// Gives null on failure of any kind, so a caller can't tell a missing key from refused rights. A
// handle that is returned belongs to the caller, who must close it.
inline HKEY open_test_key(REGSAM rights) {
  HKEY key = nullptr;
  // The view flag has to be the same here as in create_enrollment_key: a 64-bit test would
  // otherwise open the 64-bit view and miss the key.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnrollmentKey, 0, rights | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

inline bool create_enrollment_key() {
  HKEY key = nullptr;
  // An existing key is opened with its values kept, and that counts as success too; a test that
  // needs an empty key must delete it first.
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEnrollmentKey, 0, nullptr, 0,
                                         KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr);
  if (key != nullptr) RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

inline void delete_enrollment_key() {
  // The subkey goes first because RegDeleteKeyExW refuses a key that still has subkeys. The
  // results are ignored, so deleting an absent key is fine.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillbeam\\HostEnrollment\\DesktopStarted", KEY_WOW64_32KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kEnrollmentKey, KEY_WOW64_32KEY, 0);
}

// The raw value, or none when it is absent.
inline std::optional<std::vector<std::uint8_t>> raw_value(const wchar_t* name) {
  const HKEY key = open_test_key(KEY_QUERY_VALUE);
  if (key == nullptr) return std::nullopt;
  DWORD size = 0, type = 0;
  std::optional<std::vector<std::uint8_t>> out;
  // With no buffer this call only reports the size; the second call fills a buffer of that size.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    out.emplace(size);
    RegQueryValueExW(key, name, nullptr, &type, out->data(), &size);
    out->resize(size);
  }
  RegCloseKey(key);
  return out;
}

inline bool set_raw_value(const wchar_t* name, DWORD type, const std::vector<std::uint8_t>& bytes) {
  const HKEY key = open_test_key(KEY_SET_VALUE);
  if (key == nullptr) return false;
  const bool ok = RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Also false when the parent key itself is missing or can't be opened.
inline bool desktop_started_exists() {
  const HKEY key = open_test_key(KEY_QUERY_VALUE);
  if (key == nullptr) return false;
  HKEY sub = nullptr;
  const bool found = RegOpenKeyExW(key, L"DesktopStarted", 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &sub) == ERROR_SUCCESS;
  if (sub != nullptr) RegCloseKey(sub);
  RegCloseKey(key);
  return found;
}

}  // namespace qb::test
