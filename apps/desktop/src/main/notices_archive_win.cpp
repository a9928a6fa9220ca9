/*
 * Copies the notices archive from memory to a newly created file in pieces, turning a failed
 * system call into an exception.
 */
#include <windows.h>

#include <algorithm>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"
#include "files/file_dialogs.h"
#include "main/notices_archive.h"

namespace qb::main {

void save_notices_archive(const std::optional<std::string>& path) {
  std::wstring wide_path;
  if (path) {
    wide_path = widen(*path);
  } else {
    const std::optional<std::filesystem::path> chosen = files::pick_file(nullptr, true, "받을 파일 저장", "", true);
    // A cancelled dialog returns before a file is created.
    if (!chosen) return;
    wide_path = chosen->wstring();
  }

  // CREATE_NEW: an existing file (or directory) of that name is never touched.
  UniqueHandle file(CreateFileW(wide_path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw last_system_error();

  std::span<const std::uint8_t> rest = notices_archive_bytes();
  while (!rest.empty()) {
    // A piece is at most 1 MiB, which fits a DWORD whatever the archive's size; 2.5 MiB take three
    // rounds when each write is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) throw last_system_error();
    // A write that reports success without progress would loop for ever.
    if (written == 0) throw system_error(ERROR_WRITE_FAULT);
    rest = rest.subspan(written);
  }
  // Releasing the handle first keeps the destructor from closing it again, and closing by hand
  // lets a failure at this point be reported.
  if (!CloseHandle(file.release())) throw last_system_error();
}

}  // namespace qb::main
