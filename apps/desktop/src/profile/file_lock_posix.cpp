// The native build's file locks: flock, whose locks belong to the open file description, so two
// handles conflict within one process as they do on Windows.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "profile/file_lock.h"
#include "profile/os_error.h"

namespace qb::profile {
namespace {

Error errno_error(int code) { return os_error(std::error_code(code, std::generic_category())); }

}  // namespace

FileLock FileLock::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw errno_error(errno);
  return FileLock(fd);
}

void FileLock::lock() {
  while (flock(static_cast<int>(handle_), LOCK_EX) != 0) {
    if (errno != EINTR) throw errno_error(errno);
  }
}

bool FileLock::try_lock() {
  while (flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw errno_error(errno);
  }
  return true;
}

void FileLock::close() noexcept {
  if (handle_ != kNone) {
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
  }
}

}  // namespace qb::profile
