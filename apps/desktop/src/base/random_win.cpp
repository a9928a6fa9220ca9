#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "base/random.h"

namespace qb {

bool system_random(std::span<std::uint8_t> out) {
  if (out.size() > ULONG_MAX) return false;
  const NTSTATUS status =
      BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // Success, informational and warning severities all deliver the bytes; only error severity fails.
  return static_cast<ULONG>(status) < 0xC0000000u;
}

bool legacy_system_random(std::span<std::uint8_t> out) {
  if (out.size() > ULONG_MAX) return false;
  using Generator = BOOLEAN(WINAPI*)(PVOID, ULONG);
  // Not in any import library under a stable name; looked up once at run time.
  static const Generator generator = [] {
    HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
    if (!advapi) advapi = LoadLibraryW(L"advapi32.dll");
    return advapi ? reinterpret_cast<Generator>(reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")))
                  : nullptr;
  }();
  if (!generator) return false;
  return generator(out.data(), static_cast<ULONG>(out.size())) != 0;
}

}  // namespace qb
