// The data-protection wrapper: seals a byte string so that only the same Windows user (user scope)
// or only this machine (machine scope) can open it again, and opens such a sealed string. It keeps
// the device identity, the saved operator login, a contact's remembered password (user scope) and
// the installed host's enrollment (machine scope).
#pragma once

#include <cstdint>
#include <span>

#include "base/secret.h"

namespace qb::profile {

// Seal (`seal` set: CryptProtectData, machine scope when `machine` is set, else user scope) or
// open (`seal` clear: CryptUnprotectData; `machine` is ignored, the blob records its scope). No
// description, entropy or prompt in either direction. The result is the only copy the call makes;
// the system's own output buffer is wiped before it is released. Throws Error
// "Windows 사용자 보호 저장소를 열 수 없습니다." with no cause for any failure of the system call,
// and refuses data longer than 4,294,967,295 bytes before calling it. The native build has no
// such store: there every call fails with the same text unless a protector is installed.
SecretBytes dpapi_transform(std::span<const std::uint8_t> data, bool seal, bool machine);

// A replacement for the system call, for tests of the portable core (where there is no store).
using DataProtector = SecretBytes (*)(std::span<const std::uint8_t> data, bool seal, bool machine);
// Installs `protector` for the whole process; nullptr restores the system call.
void set_data_protector(DataProtector protector);

// The failure text of the wrapper.
inline constexpr const char* kProtectedStoreError = "Windows 사용자 보호 저장소를 열 수 없습니다.";

}  // namespace qb::profile
