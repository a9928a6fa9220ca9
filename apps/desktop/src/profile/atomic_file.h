// The one way a profile file is read when it may be missing, and the one way it is replaced: a
// temporary file in the same folder, flushed, then moved over the target with bounded retries, so
// that a reader sees either the old or the new content, never a mixture.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qb::profile {

// The whole content of a file, or nothing when the file or its folder does not exist. Any other
// failure (a folder, a file without read access) throws the system error.
std::optional<std::string> read_optional_file(const std::filesystem::path& path);

// Replaces the file at `path` with exactly `bytes`: a temporary file ".tmp" + 6 random letters
// or digits is created (create-new) in the target's folder, written and flushed, then moved over
// the target in up to five attempts. Throws the system error of the failing step; the target then
// keeps its old content and the temporary file is removed. The caller holds the profile lock
// when the file is a profile file.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
inline void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  write_file_atomic(path, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Deletes a file; throws the system error when that fails (a missing file included).
void remove_file(const std::filesystem::path& path);

// True when `path` exists and is not a folder (metadata only).
bool is_existing_file(const std::filesystem::path& path);

// The replace's retry rule, apart from the system calls. `attempt` makes one move and returns 0
// or the system error code; an attempt is repeated only when `retryable` says so of its code, at
// most five attempts in all, sleeping 20, 40, 80 and 160 ms before the 2nd to 5th. Returns 0 or
// the code of the last attempt.
inline constexpr int kReplaceAttempts = 5;
template <typename Attempt, typename Retryable, typename Sleep>
std::uint32_t replace_with_retries(Attempt&& attempt, Retryable&& retryable, Sleep&& sleep) {
  for (int n = 1;; ++n) {
    const std::uint32_t code = attempt();
    if (code == 0 || n >= kReplaceAttempts || !retryable(code)) return code;
    sleep(std::chrono::milliseconds(20 << (n - 1)));
  }
}

// Temporary names: ".tmp" followed by 6 characters drawn from the 62 ASCII letters and digits.
// After this many names that exist already, the replace gives up.
inline constexpr int kTemporaryNameTries = 65536;
std::string random_temporary_name();

}  // namespace qb::profile
