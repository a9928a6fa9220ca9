/*
 * Hands the bytes to the system's data protection and copies the answer into a self-wiping buffer.
 * SystemBlob owns what the system allocated, so its clean-up runs whether the function returns or
 * throws.
 */
#include <windows.h>
#include <dpapi.h>

#include "base/error.h"
#include "profile/protect.h"

namespace qb::profile {
namespace {

// The system's output buffer: wiped and released on every path.
struct SystemBlob {
  DATA_BLOB blob{0, nullptr};
  ~SystemBlob() {
    if (blob.pbData) {
      secure_zero(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

}  // namespace

SecretBytes system_dpapi_transform(std::span<const std::uint8_t> data, bool seal, bool machine) {
  // dpapi_transform has already refused lengths above 32 bits, so the cast keeps the size.
  // DATA_BLOB has no const pointer, hence the const_cast on input that is only read.
  DATA_BLOB in{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
  SystemBlob out;
  BOOL ok;
  if (seal) {
    const DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
    ok = CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out.blob);
  } else {
    ok = CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob);
  }
  if (!ok) throw Error(kProtectedStoreError);
  // The copy is complete before the destructor of out wipes the source.
  return SecretBytes(out.blob.pbData, out.blob.cbData);
}

}  // namespace qb::profile
