// The installed host's enrollment in the machine registry: the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Quillbeam\HostEnrollment in the 32-bit view, which the installation
// creates (the program only opens it), its value "Enrollment" (the record sealed in machine scope)
// and its volatile subkey "DesktopStarted" (the signed-in session has hosted since Windows
// started). The registry functions exist in the Windows build only; the rules they follow are
// portable.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "boot/enrollment.h"
#include "profile/device.h"

namespace qb::boot {

inline constexpr std::string_view kEnrollmentKeyError =
    "설치형 호스트의 장치 설정에 접근할 수 없습니다. 설치할 때 사용한 Windows 계정을 확인하세요.";
// Readers accept a sealed value of at most this many bytes.
inline constexpr std::size_t kEnrollmentValueLimit = 8192;

// True when QBM_PROFILE_DIR is set, to any value (the empty text, or one that is not Unicode,
// included): the window's enrollment functions then leave the registry alone.
bool profile_dir_overridden();

// The record the window stores for `address` (validated; its origin text is the server) and the
// identity's device password: the credential is the device credential of that origin, `desktop`
// is always true. Throws the address rule's error; the identity must hold a password.
Enrollment new_enrollment(std::string_view address, const profile::DeviceIdentity& identity);

// True when `enrollment` was made for `address` (reduced to its origin text, whose rule's error
// is thrown) and the identity's secret: server and credential equal byte for byte.
bool enrollment_belongs_to(const Enrollment& enrollment, std::string_view address,
                           const profile::DeviceIdentity& identity);

// Registry functions (Windows build). Each returns its first error and retries nothing.

// Opens the key for writing values and closes it again: the window's access check at start-up.
// Throws kEnrollmentKeyError with the system error as its cause.
void check_enrollment_key_access();

// The host service's read: the sealed bytes, or none when the value is absent or "DesktopStarted"
// exists. Throws the key's error or the system error of any other status (a value over
// kEnrollmentValueLimit bytes or of another type included). Ignores QBM_PROFILE_DIR.
std::optional<std::vector<std::uint8_t>> read_boot_enrollment();

// Creates the volatile subkey "DesktopStarted" (an existing one is kept). Nothing happens when
// QBM_PROFILE_DIR is set.
void mark_desktop_started();

// Whether the stored enrollment belongs to `address` and the identity (enrollment_belongs_to);
// false when none is stored. With QBM_PROFILE_DIR set: whether the identity holds a device
// password. Throws the registry, data-protection, record and address errors.
bool enrollment_matches(std::string_view address, const profile::DeviceIdentity& identity);

// Deletes "ConsolePairing", then stores the enrollment of `identity` for `address`, or deletes
// "Enrollment" when there is no identity or it holds no device password. Does nothing outside the
// installed-host executable or with QBM_PROFILE_DIR set.
void store_enrollment(std::string_view address, const profile::DeviceIdentity* identity);

}  // namespace qb::boot
