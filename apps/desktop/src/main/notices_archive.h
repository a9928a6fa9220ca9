// The open-source notices archive: a ZIP of the licence texts and notices of the components linked
// into the program, made when the program is built and carried inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qb::main {

// The archive's bytes, exactly as the build produced them.
std::span<const std::uint8_t> notices_archive_bytes();

#ifdef _WIN32
// Writes the archive to `path` as a new file; an existing file or directory of that name is an
// error and stays untouched. Without a path it first asks for one in a save dialog and does
// nothing, successfully, when the user cancels. Throws qb::Error with the system's message.
void save_notices_archive(const std::optional<std::string>& path);
#endif

}  // namespace qb::main
