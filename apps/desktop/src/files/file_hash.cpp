/*
 * Hashes a file in blocks through an incremental SHA-256, polling the cancel flag between reads.
 */
#include "files/file_hash.h"

#include <algorithm>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/hex.h"

namespace qb::files {

std::string sha256_file(OpenFile& file, std::uint64_t size, const std::atomic<bool>& cancel) {
  constexpr const char* kCancelled = "파일 준비 취소";
  if (cancel.load()) throw Error(kCancelled);
  file.seek(0);
  Sha256 hasher;
  std::vector<std::uint8_t> buffer(kHashReadSize);
  std::uint64_t remaining = size;
  while (remaining > 0) {
    // Caps the last read at the size: 100000 bytes are read as 65536 and then 34464.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
    const std::size_t got = file.read({buffer.data(), want});
    if (got == 0) throw Error("unexpected end of file");
    hasher.update({buffer.data(), got});
    remaining -= got;
    // Also runs after the last block, so a cancel during that read still throws.
    if (cancel.load()) throw Error(kCancelled);
  }
  const Sha256Digest digest = hasher.finish();
  return to_hex(digest);
}

}  // namespace qb::files
