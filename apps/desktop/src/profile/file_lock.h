// File locks that keep windows, processes and threads of the program from stepping on each other:
// the profile lock around every read-modify-write of a profile file, the listener lock held by the
// one window that accepts connections for this PC, and single-instance locks such as "tray.lock".
//
// A lock covers the whole file and is a property of one open handle: two handles conflict even
// within one process, and closing the handle (or the end of the process) releases it. Nothing
// unlocks explicitly.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qb::profile {

class FileLock {
 public:
  // Opens `path` for reading and writing, creating it when missing (never truncating it), shared
  // for reading, writing and deletion so that any number of handles may be open at once; no lock
  // is taken yet. Throws the system error.
  static FileLock open(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { close(); }

  // Takes the exclusive lock on the whole file, waiting as long as another handle keeps it.
  // Throws the system error.
  void lock();
  // Takes the exclusive lock without waiting: false when another handle holds it; any other
  // failure throws the system error.
  bool try_lock();
  // Closes the handle, which releases the lock.
  void close() noexcept;

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;  // a HANDLE on Windows, a file descriptor elsewhere
};

// Opens "profile.lock" in the profile directory and takes its exclusive lock, waiting with no time
// limit. The guard is held until the last file operation of one load or edit, including the
// replace. Not re-entrant: an operation that holds it must not call another that takes it.
// Throws the errors of profile_dir and the system error.
FileLock lock_profile();

// Opens "listener.lock" in the profile directory and takes its exclusive lock without waiting;
// the caller keeps the handle while its window accepts connections for this PC. A lock held
// elsewhere gives Error "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요."
// with no cause; another failure of the lock call gives that text with the system error as its
// cause. Opening errors are passed on.
FileLock acquire_listener_lock();

}  // namespace qb::profile
