/*
 * Implements the lock handle with Win32 calls: a file is opened shared, then locked through
 * LockFileEx, either waiting or failing at once.
 */
#include <windows.h>

#include "base/system_error_win.h"
#include "profile/file_lock.h"

namespace qb::profile {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The whole file: the largest range the system accepts, from offset 0.
bool lock_whole_file(HANDLE h, DWORD flags) {
  // The handle is opened without FILE_FLAG_OVERLAPPED, so a call without the fail-immediately flag
  // blocks here until the lock is granted.
  OVERLAPPED at{};
  return LockFileEx(h, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at) != 0;
}

}  // namespace

FileLock FileLock::open(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw last_system_error();
  return FileLock(reinterpret_cast<std::intptr_t>(h));
}

void FileLock::lock() {
  if (!lock_whole_file(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK)) throw last_system_error();
}

bool FileLock::try_lock() {
  if (lock_whole_file(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) return true;
  // Read at once, since a later system call could overwrite the thread's error code.
  const DWORD code = GetLastError();
  if (code == ERROR_LOCK_VIOLATION) return false;
  throw system_error(code);
}

void FileLock::close() noexcept {
  // INVALID_HANDLE_VALUE is also -1, so kNone never collides with an open file, and a second close
  // does nothing.
  if (handle_ != kNone) {
    CloseHandle(as_handle(handle_));
    handle_ = kNone;
  }
}

}  // namespace qb::profile
