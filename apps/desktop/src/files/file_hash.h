// The SHA-256 of a file as it is offered: exactly the offered number of bytes, so that a file that
// grows while it is sent still verifies against its offer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "files/file_system.h"

namespace qb::files {

inline constexpr std::size_t kHashReadSize = 65536;

// The lower-case hex SHA-256 of the first `size` bytes of `file` (read from its start, blocking;
// the position is left after them). Throws "파일 준비 취소" when `cancel` is raised before a read,
// "unexpected end of file" when the file holds fewer bytes, or the read's system error.
std::string sha256_file(OpenFile& file, std::uint64_t size, const std::atomic<bool>& cancel);

}  // namespace qb::files
