// The native build's file steps: open(O_EXCL), fsync and rename, which replaces atomically.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "profile/atomic_file.h"
#include "profile/os_error.h"

namespace qb::profile {
namespace {

Error errno_error(int code) { return os_error(std::error_code(code, std::generic_category())); }

// Owns the new file until the move succeeds: an exit before that closes the descriptor and removes
// the file. path is filled only after the create succeeded, so a file that already had the
// candidate name is not unlinked.
struct TemporaryFile {
  std::filesystem::path path;
  int fd = -1;
  bool moved = false;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!moved && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::optional<std::string> read_optional_file(const std::filesystem::path& path) {
  // A folder may open here without error; the read then fails and that error is thrown.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw errno_error(errno);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which can overwrite errno.
      const int code = errno;
      ::close(fd);
      throw errno_error(code);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::absolute(path, ec);
  if (ec) throw os_error(ec);
  const std::filesystem::path folder = target.parent_path();

  TemporaryFile temp;
  for (int tries = 0;; ++tries) {
    if (tries == kTemporaryNameTries) throw Error("too many temporary files exist");
    const std::filesystem::path candidate = folder / random_temporary_name();
    // O_EXCL fails on a name that exists instead of opening it, and mode 0600 keeps the content to
    // the owner. The file sits in the target's folder because rename cannot cross file systems.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      temp.path = candidate;
      temp.fd = fd;
      break;
    }
    if (errno != EEXIST) throw errno_error(errno);
  }

  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t written = ::write(temp.fd, bytes.data() + offset, bytes.size() - offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw errno_error(errno);
    }
    // write may take only part of the bytes; the next round continues from here.
    offset += static_cast<std::size_t>(written);
  }
  // Flushed before the rename, so that the target's name does not come to point at content not yet
  // flushed.
  if (::fsync(temp.fd) != 0) throw errno_error(errno);

  // rename has no transient failures to wait out.
  const std::uint32_t code = replace_with_retries(
      [&]() -> std::uint32_t { return ::rename(temp.path.c_str(), target.c_str()) == 0 ? 0 : errno; },
      [](std::uint32_t) { return false; }, [](std::chrono::milliseconds) {});
  if (code != 0) throw errno_error(static_cast<int>(code));
  // The temporary name is gone now, so the destructor must not unlink it.
  temp.moved = true;
}

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) throw errno_error(errno);
}

}  // namespace qb::profile
