// The native backend, for the tests of the portable rules: POSIX calls with O_NOFOLLOW where the
// Windows backend opens reparse points themselves. POSIX has no share modes, so nothing here keeps
// others from renaming what is open; the Windows tests check that part.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/wide_string.h"
#include "files/file_system.h"

namespace qb::files {
namespace {

// Puts the system's text and the number into the message and keeps the number as the error's code.
// On Linux ENOENT gives "No such file or directory (os error 2)".
Error errno_error(int code) {
  return Error::from_os(std::error_code(code, std::generic_category()).message() + " (os error " +
                            std::to_string(code) + ")",
                        static_cast<std::uint32_t>(code));
}

// Reads errno at the moment of the call, so no other system call may run between the failure and
// this.
[[noreturn]] void throw_errno() { throw errno_error(errno); }

int fd_of(const OpenFile& file) { return static_cast<int>(file.native()); }

// Only a regular file gets a size; folders, links and devices keep 0. The link branch needs data
// from lstat or from a descriptor of the link itself, since stat reports the target.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
  if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::other;
    info.reparse_point = true;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::directory;
  } else if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::file;
    info.size = static_cast<std::uint64_t>(st.st_size);
  } else {
    info.kind = FileKind::other;
  }
  return info;
}

// ENOTDIR counts too: with a plain file at "a", the path "a/b" names nothing.
bool is_missing(int code) { return code == ENOENT || code == ENOTDIR; }

// Opens with `flags`; a link at the path is opened as itself (O_PATH), so that info() reports it.
OpenFile open_not_following(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // With O_NOFOLLOW a link as the last component fails with ELOOP. The second open then takes the
  // link itself, and O_PATH gives a descriptor that fstat accepts and read refuses.
  if (fd < 0 && errno == ELOOP) fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno();
  // O_NONBLOCK only kept a FIFO from blocking the open.
  const int status = ::fcntl(fd, F_GETFL);
  // Clears the flag so that later reads block as the header promises.
  if (status >= 0 && (status & O_NONBLOCK)) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return OpenFile(fd);
}

}  // namespace

// An empty buffer also returns 0, which a caller would take for the end of the file.
std::size_t OpenFile::read(std::span<std::uint8_t> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_of(*this), buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw_errno();
  }
}

void OpenFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd_of(*this), bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw_errno();
    }
    // write may take fewer bytes than asked: if 60 of 100 are taken, the next round starts at byte
    // 60 with 40 left.
    done += static_cast<std::size_t>(put);
  }
}

void OpenFile::seek(std::uint64_t offset) {
  if (::lseek(fd_of(*this), static_cast<off_t>(offset), SEEK_SET) < 0) throw_errno();
}

FileInfo OpenFile::info() const {
  struct stat st {};
  if (::fstat(fd_of(*this), &st) != 0) throw_errno();
  return info_of(st);
}

// Device and inode number together name the file. The system can reuse an inode number after
// deletion, so compare identities while the file is held open.
FileIdentity OpenFile::identity() const {
  struct stat st {};
  if (::fstat(fd_of(*this), &st) != 0) throw_errno();
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void OpenFile::flush() {
  if (::fsync(fd_of(*this)) != 0) throw_errno();
}

void OpenFile::close() noexcept {
  // release() empties the handle before the descriptor is closed, so a second close() or the
  // destructor does nothing. Closing a number twice could hit a descriptor opened since.
  if (is_open()) ::close(static_cast<int>(release()));
}

std::optional<FileInfo> query_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return info_of(st);
  if (is_missing(errno)) return std::nullopt;
  throw_errno();
}

FileInfo entry_info(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw_errno();
  return info_of(st);
}

std::optional<FileInfo> query_target(const std::filesystem::path& path) {
  struct stat st {};
  // A dangling link and a denied folder both end here as nothing, unlike query_entry, which throws
  // when access is denied.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

OpenFile open_for_read(const std::filesystem::path& path) { return open_not_following(path, O_RDONLY); }

std::optional<OpenFile> create_new_file(const std::filesystem::path& path, bool /*temporary*/) {
  // O_CREAT with O_EXCL checks and creates in one step, and a link at the name, even a dangling
  // one, counts as taken. Mode 0600 leaves the file to its owner.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return OpenFile(fd);
  if (errno == EEXIST) return std::nullopt;
  throw_errno();
}

OpenFile open_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno();
  OpenFile file(fd);
  // Checked on the open descriptor, so the answer is about the file that will be written. On a
  // throw the destructor of `file` closes it.
  if (file.info().kind != FileKind::file) throw errno_error(EINVAL);
  return file;
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
  // 4096 bytes make 4096000.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

void create_folder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_errno();
}

void move_file_no_replace(const OpenFile& file, const std::filesystem::path& from, const std::filesystem::path& to) {
  const FileIdentity identity = file.identity();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without RENAME_NOREPLACE: a hard link refuses an existing name as well.
    if (errno != EINVAL && errno != ENOSYS) throw_errno();
    // For a moment both names exist. If the old one cannot be removed, the new one is taken back
    // so that a failed move leaves the file under `from`.
    if (::link(from.c_str(), to.c_str()) != 0) throw_errno();
    if (::unlink(from.c_str()) != 0) {
      // Saved first, because the unlink below may overwrite errno.
      const int code = errno;
      ::unlink(to.c_str());
      throw errno_error(code);
    }
  }
  struct stat st {};
  // lstat, so that a link standing at `to` is compared as itself and does not pass for its target.
  if (::lstat(to.c_str(), &st) != 0) throw_errno();
  const FileIdentity moved{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  if (moved != identity) throw Error("이동한 파일을 확인할 수 없습니다.");
}

void delete_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) throw_errno();
}

std::vector<FolderChild> list_folder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno();
  DIR* dir = ::fdopendir(fd);
  // Only a successful fdopendir takes over the descriptor, which closedir then closes; after a
  // failure it is still ours to close.
  if (!dir) {
    const int code = errno;
    ::close(fd);
    throw errno_error(code);
  }
  std::vector<FolderChild> children;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FolderChild child{path / std::string(name), std::nullopt};
    if (is_valid_utf8(name)) child.name = std::string(name);
    children.push_back(std::move(child));
  }
  // Read before closedir, which may change errno. A listing that broke off throws instead of
  // returning the names found so far.
  const int code = errno;
  ::closedir(dir);
  if (code != 0) throw errno_error(code);
  return children;
}

FolderPin pin_folder(const std::filesystem::path& path) {
  // O_PATH needs no read permission on the folder. Without O_DIRECTORY a file or link opens too,
  // and the pin's info() reports what it is.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_errno();
  OpenFile handle(fd);
  const FileInfo info = handle.info();
  return FolderPin(std::move(handle), info);
}

std::filesystem::path extended_length_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) throw errno_error(ec.value());
  // Works on the text alone: "/a/./b/../c" becomes "/a/c" without looking at the disk.
  return absolute.lexically_normal();
}

}  // namespace qb::files
