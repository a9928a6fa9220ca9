// The product's backend. Every open that must not follow a link uses FILE_FLAG_OPEN_REPARSE_POINT
// (the link, junction or mount point itself is opened and reported as a reparse point); folders
// open with FILE_FLAG_BACKUP_SEMANTICS. Share modes carry the rules: what we read may be read by
// others but not changed, and what we pin cannot be renamed or replaced.

#include <windows.h>

#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"
#include "files/file_system.h"

namespace qb::files {
namespace {

HANDLE handle_of(const OpenFile& file) { return reinterpret_cast<HANDLE>(file.native()); }

OpenFile own(HANDLE handle) { return OpenFile(reinterpret_cast<std::intptr_t>(handle)); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

FileInfo info_of(DWORD attributes, std::uint64_t size) {
  FileInfo info;
  info.reparse_point = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = FileKind::directory;
  } else {
    info.kind = FileKind::file;
    info.size = size;
  }
  return info;
}

BY_HANDLE_FILE_INFORMATION handle_information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) throw last_system_error();
  return data;
}

OpenFile open_existing(const std::filesystem::path& path, DWORD access, DWORD share, DWORD flags) {
  const HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw last_system_error();
  return own(handle);
}

// The attributes of the entry itself (a link's own, not its target's); nothing with `code` set
// when they cannot be read.
std::optional<FileInfo> own_attributes(const std::filesystem::path& path, DWORD& code) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    code = GetLastError();
    return std::nullopt;
  }
  return info_of(data.dwFileAttributes, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

struct FindTraits {
  using Handle = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { FindClose(h); }
};
using FindHandle = ScopedHandle<FindTraits>;

}  // namespace

std::size_t OpenFile::read(std::span<std::uint8_t> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle_of(*this), buffer.data(), want, &got, nullptr)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    throw last_system_error();
  }
  return got;
}

void OpenFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(*this), bytes.data() + done, piece, &written, nullptr)) throw last_system_error();
    done += written;
  }
}

void OpenFile::seek(std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_of(*this), distance, nullptr, FILE_BEGIN)) throw last_system_error();
}

FileInfo OpenFile::info() const {
  const BY_HANDLE_FILE_INFORMATION data = handle_information(handle_of(*this));
  return info_of(data.dwFileAttributes, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

FileIdentity OpenFile::identity() const {
  const BY_HANDLE_FILE_INFORMATION data = handle_information(handle_of(*this));
  return {data.dwVolumeSerialNumber, (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow};
}

void OpenFile::flush() {
  if (!FlushFileBuffers(handle_of(*this))) throw last_system_error();
}

void OpenFile::close() noexcept {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(release()));
}

FileInfo entry_info(const std::filesystem::path& path) {
  DWORD code = 0;
  if (std::optional<FileInfo> info = own_attributes(path, code)) return *info;
  throw system_error(code);
}

std::optional<FileInfo> query_entry(const std::filesystem::path& path) {
  DWORD code = 0;
  std::optional<FileInfo> info = own_attributes(path, code);
  if (!info && !is_missing(code)) throw system_error(code);
  return info;
}

std::optional<FileInfo> query_target(const std::filesystem::path& path) {
  // Attribute rights alone meet no share mode, so a file open elsewhere still counts.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const OpenFile file = own(handle);
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return std::nullopt;
  return info_of(data.dwFileAttributes, (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

OpenFile open_for_read(const std::filesystem::path& path) {
  return open_existing(path, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
}

std::optional<OpenFile> create_new_file(const std::filesystem::path& path, bool temporary) {
  // Delete sharing lets the finished file be moved (or the temporary one deleted) while it is open.
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, temporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return own(handle);
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::nullopt;
  throw system_error(code);
}

OpenFile open_for_append(const std::filesystem::path& path) {
  OpenFile file = open_existing(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ, FILE_FLAG_OPEN_REPARSE_POINT);
  const FileInfo info = file.info();
  if (info.reparse_point || info.kind != FileKind::file) throw system_error(ERROR_CANT_ACCESS_FILE);
  return file;
}

std::optional<std::uint64_t> available_space(const std::filesystem::path& folder) {
  std::wstring name = folder.native();
  if (!name.empty() && name.back() != L'\\' && name.back() != L'/') name.push_back(L'\\');
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

void create_folder(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) throw last_system_error();
}

void move_file_no_replace(const OpenFile& file, const std::filesystem::path& from, const std::filesystem::path& to) {
  // A file moved with the temporary attribute would keep it under its final name.
  const DWORD attributes = GetFileAttributesW(from.c_str());
  const bool temporary = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_TEMPORARY);
  if (temporary) {
    const DWORD plain = attributes & ~DWORD{FILE_ATTRIBUTE_TEMPORARY};
    SetFileAttributesW(from.c_str(), plain == 0 ? FILE_ATTRIBUTE_NORMAL : plain);
  }
  // Taken before the move: some systems (Wine) cannot say the volume of a handle whose name moved.
  const FileIdentity identity = file.identity();
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) {
    const DWORD code = GetLastError();
    if (temporary) SetFileAttributesW(from.c_str(), attributes);
    throw system_error(code);
  }
  const OpenFile moved = open_existing(to, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (moved.identity() != identity) throw Error("이동한 파일을 확인할 수 없습니다.");
}

void delete_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) throw last_system_error();
}

std::vector<FolderChild> list_folder(const std::filesystem::path& path) {
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH));
  std::vector<FolderChild> children;
  if (!find) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return children;
    throw last_system_error();
  }
  for (;;) {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") {
      FolderChild child{path / std::wstring(name), std::nullopt};
      try {
        child.name = narrow(name);
      } catch (const Error&) {
        // An unpaired surrogate: the walk refuses the name.
      }
      children.push_back(std::move(child));
    }
    if (!FindNextFileW(find.get(), &data)) {
      if (GetLastError() == ERROR_NO_MORE_FILES) break;
      throw last_system_error();
    }
  }
  return children;
}

FolderPin pin_folder(const std::filesystem::path& path) {
  // Attribute rights alone record no share access; traversal does, so the read-only sharing holds
  // off renames, deletes and replacements while children can still be created.
  OpenFile handle = open_existing(path, FILE_READ_ATTRIBUTES | FILE_TRAVERSE, FILE_SHARE_READ,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  const FileInfo info = handle.info();
  return FolderPin(std::move(handle), info);
}

std::filesystem::path extended_length_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.starts_with(L"\\\\?\\")) return path;
  // The system's own resolution: the current folder and drive, "." and "..", both separators.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) throw last_system_error();
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(L"\\\\.\\")) return std::filesystem::path(full);
  if (full.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  return std::filesystem::path(L"\\\\?\\" + full);
}

}  // namespace qb::files
