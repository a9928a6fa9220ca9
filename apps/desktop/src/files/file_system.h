// The file system as file transfer uses it: files opened without following links, exclusive
// creation, non-replacing moves, folder listings and folder pins. One Windows backend
// (file_system_win.cpp, the product) and one POSIX backend (file_system_posix.cpp, where the
// native tests check the path and link rules). Paths are std::filesystem::path; names that come
// from or go to UTF-8 text pass through base/utf8_path.h. Every failure throws the system's error
// (qb::Error with its os_code); the backends add no text of their own, apart from the check that
// ends a move.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qb::files {

enum class FileKind { file, directory, other };

// What a path or an open file is. `reparse_point` is set for a link of any kind (Windows: any
// reparse point, junctions and mount points included; POSIX: a symbolic link).
struct FileInfo {
  FileKind kind = FileKind::file;
  bool reparse_point = false;
  std::uint64_t size = 0;  // 0 for a folder
};

// The identity of a file on its volume, to tell whether a path still names the file we hold.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open file, closed by its destructor. Reads and writes are blocking; run them on a blocking
// thread.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(std::intptr_t native) : native_(native) {}
  OpenFile(OpenFile&& other) noexcept : native_(other.release()) {}
  OpenFile& operator=(OpenFile&& other) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  bool is_open() const { return native_ != kNone; }
  // Up to `buffer.size()` bytes from the current position; 0 only at end of file. An interrupted
  // read is repeated.
  std::size_t read(std::span<std::uint8_t> buffer);
  // Writes every byte at the current position.
  void write_all(std::span<const std::uint8_t> bytes);
  // Moves the position to `offset` bytes from the start.
  void seek(std::uint64_t offset);
  // Metadata through the handle (not through the path, which may have changed meanwhile).
  FileInfo info() const;
  FileIdentity identity() const;
  // Flushes written data to the disk.
  void flush();
  void close() noexcept;

  // The system's handle (a HANDLE on Windows, a descriptor elsewhere), for the backend.
  std::intptr_t native() const { return native_; }
  std::intptr_t release() {
    const std::intptr_t n = native_;
    native_ = kNone;
    return n;
  }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

// A folder held open so that nobody can rename, delete or replace it while it is held (Windows:
// read sharing only); children can still be created in it. POSIX cannot refuse the rename, the
// pin there only proves what the path was when it was opened.
class FolderPin {
 public:
  FolderPin() = default;
  FolderPin(OpenFile handle, FileInfo info) : handle_(std::move(handle)), info_(info) {}
  const FileInfo& info() const { return info_; }
  bool is_open() const { return handle_.is_open(); }
  void close() noexcept { handle_.close(); }

 private:
  OpenFile handle_;
  FileInfo info_;
};

// One name in a folder listing.
struct FolderChild {
  std::filesystem::path path;       // the folder's path joined with the name
  std::optional<std::string> name;  // the name as UTF-8; absent when it is not valid Unicode
};

// The metadata of `path` itself, a link examined as the link (lstat, FILE_FLAG_OPEN_REPARSE_POINT).
// Nothing when nothing is there (not found, or a folder on the way is missing); other failures throw.
std::optional<FileInfo> query_entry(const std::filesystem::path& path);

// The same, with a missing entry failing like any other (the system's "not found" error).
FileInfo entry_info(const std::filesystem::path& path);

// The metadata of what `path` names, links followed; nothing when that cannot be read at all.
std::optional<FileInfo> query_target(const std::filesystem::path& path);

// Opens an existing file, folder or link for reading without following a link (the link itself is
// opened; its info() says reparse_point, and reading from it fails). Others may read it meanwhile,
// but not write, rename or delete it (Windows share modes).
OpenFile open_for_read(const std::filesystem::path& path);

// Creates `path` as a new file for reading and writing, never opening an existing one; nothing
// when the name is taken. `temporary` gives it the system's temporary-file attribute (Windows).
// The file may be renamed and deleted while open (move_file_no_replace, delete_file).
std::optional<OpenFile> create_new_file(const std::filesystem::path& path, bool temporary);

// Opens an existing regular file for writing at its end, without following a link (a link fails).
OpenFile open_for_append(const std::filesystem::path& path);

// Bytes available to this user on the volume that holds `folder`; nothing when the system cannot
// say.
std::optional<std::uint64_t> available_space(const std::filesystem::path& folder);

// Creates the folder `path` (its parent must exist). A name that is already taken is not an error
// here: the caller pins the folder next, which refuses anything but a plain folder.
void create_folder(const std::filesystem::path& path);

// Renames `from` to `to` on the same volume, never replacing anything at `to`, and then checks that
// `to` names `file` (the open file that was at `from`). A temporary attribute is cleared for the
// move and put back when it fails. Throws the system error (an existing target included) or
// "이동한 파일을 확인할 수 없습니다." when `to` turns out to name another file.
void move_file_no_replace(const OpenFile& file, const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the file (or link) `path`; a folder is not deleted.
void delete_file(const std::filesystem::path& path);

// The names in folder `path`, in the system's order, without "." and "..", links not followed
// (a link in the listing is listed as itself).
std::vector<FolderChild> list_folder(const std::filesystem::path& path);

// Opens the folder `path` itself (a link is not followed) with only the rights to read attributes
// and to traverse, and read sharing only: while the pin lives the folder cannot be renamed,
// deleted or swapped for a link, and files can still be created inside it. The pin's info() tells
// what was opened; require_plain_folder (batch_manifest.h) checks it.
FolderPin pin_folder(const std::filesystem::path& path);

// `path` as an absolute path that reaches beyond MAX_PATH: "\\?\C:\..." or "\\?\UNC\server\..." with
// backslashes on Windows (the system then takes every component literally, so only paths whose
// components were validated go below it); the absolute path elsewhere.
std::filesystem::path extended_length_path(const std::filesystem::path& path);

}  // namespace qb::files
