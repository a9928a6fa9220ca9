/*
 * Reads, replaces and deletes files through the Win32 API. write_file_atomic creates a temporary
 * file beside the target, writes and flushes it, then lets replace_with_retries move it over the
 * target, pausing between attempts while the failure looks temporary. TemporaryFile holds path and
 * handle throughout and cleans up unless the move succeeded.
 */
#include <windows.h>

#include <thread>

#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "profile/atomic_file.h"

namespace qb::profile {
namespace {

// Codes that can appear while another process has the target open for a moment. Access denied can
// also be permanent; the retries then cost 20 + 40 + 80 + 160 = 300 ms before the error is thrown.
bool is_transient_replace_failure(std::uint32_t code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// The temporary file while it exists: removed on every failure path.
struct TemporaryFile {
  std::filesystem::path path;
  UniqueHandle handle;
  bool moved = false;
  ~TemporaryFile() {
    // Closed before the delete, since Windows can keep a deleted file's name until the last handle
    // is gone.
    handle.reset();
    if (!moved && !path.empty()) DeleteFileW(path.c_str());
  }
};

}  // namespace

std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw system_error(code);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw last_system_error();
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(path, ec);
  if (ec) throw system_error(static_cast<DWORD>(ec.value()));
  const std::filesystem::path folder = target.parent_path();

  TemporaryFile temp;
  for (int tries = 0;; ++tries) {
    if (tries == kTemporaryNameTries) throw Error("too many temporary files exist");
    const std::filesystem::path candidate = folder / random_temporary_name();
    // CREATE_NEW fails on a name that exists. Sharing delete access is what lets the file be moved
    // below while this handle is still open.
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      temp.path = candidate;
      temp.handle.reset(h);
      break;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) throw system_error(code);
  }

  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // WriteFile counts in 32 bits, so a longer span goes out in pieces of at most 1 GiB.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - offset, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(temp.handle.get(), bytes.data() + offset, piece, &written, nullptr)) throw last_system_error();
    offset += written;
  }
  if (!FlushFileBuffers(temp.handle.get())) throw last_system_error();

  const std::uint32_t code = replace_with_retries(
      [&]() -> std::uint32_t {
        // Without this the replaced target would keep the temporary attribute.
        SetFileAttributesW(temp.path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (MoveFileExW(temp.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        // Read before the next call, which can overwrite the last error.
        const DWORD failure = GetLastError();
        SetFileAttributesW(temp.path.c_str(), FILE_ATTRIBUTE_TEMPORARY);
        // replace_with_retries takes 0 as success, so a failed move without a code gets a general
        // one.
        return failure == 0 ? ERROR_GEN_FAILURE : failure;
      },
      is_transient_replace_failure, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  if (code != 0) throw system_error(code);
  temp.moved = true;
}

void remove_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) throw last_system_error();
}

}  // namespace qb::profile
