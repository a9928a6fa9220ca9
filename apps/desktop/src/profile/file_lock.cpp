/*
 * Holds the platform-neutral part of the file locks: move assignment and the two guards built on
 * open, lock and try_lock. Guards are returned by value, so the lock lasts as long as the caller
 * keeps the object.
 */
#include "profile/file_lock.h"

#include "base/error.h"
#include "profile/profile_dir.h"

namespace qb::profile {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    // Leaves one owner, so the source's destructor cannot close the handle and drop the lock.
    other.handle_ = kNone;
  }
  return *this;
}

FileLock lock_profile() {
  FileLock guard = FileLock::open(profile_file(kProfileLockFile));
  guard.lock();
  return guard;
}

FileLock acquire_listener_lock() {
  static constexpr const char* kBusy = "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요.";
  FileLock guard = FileLock::open(profile_file(kListenerLockFile));
  bool locked = false;
  try {
    locked = guard.try_lock();
  } catch (const Error& e) {
    throw Error(kBusy, e);
  }
  if (!locked) throw Error(kBusy);
  return guard;
}

}  // namespace qb::profile
