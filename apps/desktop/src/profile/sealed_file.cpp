/*
 * Couples whole-file reads and atomic writes with user-scope sealing. A missing file gives no
 * value, while one that cannot be opened throws.
 */
#include "profile/sealed_file.h"

#include "base/hex.h"
#include "profile/atomic_file.h"
#include "profile/protect.h"

namespace qb::profile {

std::optional<SecretBytes> read_sealed_file(const std::filesystem::path& path) {
  const auto stored = read_optional_file(path);
  if (!stored) return std::nullopt;
  return dpapi_transform(text_bytes(*stored), false, false);
}

void write_sealed_file(const std::filesystem::path& path, std::string_view plain) {
  // Sealing comes first, so its failure leaves the old file untouched.
  const SecretBytes sealed = dpapi_transform(text_bytes(plain), true, false);
  write_file_atomic(path, std::span(sealed.data(), sealed.size()));
}

}  // namespace qb::profile
