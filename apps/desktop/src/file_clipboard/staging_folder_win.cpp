// Removing the staging folder with the plain Win32 calls: a junction or symbolic link inside it
// (Explorer may paste one, and the folder lies in the user's writable temporary folder) is
// removed as the link itself, never entered, so nothing outside the folder is ever deleted.
#include <windows.h>

#include <string>

#include "file_clipboard/virtual_files.h"
#include "files/file_system.h"

namespace qb::file_clipboard {
namespace {

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = folder + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // RemoveDirectoryW on a directory link removes the link, not its target.
        if (directory) {
          RemoveDirectoryW(child.c_str());
        } else {
          DeleteFileW(child.c_str());
        }
      } else if (directory) {
        remove_tree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void remove_staging_folder(const std::filesystem::path& folder) noexcept {
  try {
    const std::wstring top = files::extended_length_path(folder).wstring();
    const DWORD attributes = GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // Someone put a link where the folder was: only the link goes.
      RemoveDirectoryW(top.c_str());
      return;
    }
    remove_tree(top);
  } catch (...) {
  }
}

}  // namespace qb::file_clipboard
