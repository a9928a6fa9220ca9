/*
 * Shows the Windows file and folder dialogs and turns their results into paths. file_dialog runs
 * the common open or save dialog and parses its buffer, and pick_file reduces that to one path.
 * pick_folder uses the shell's folder browser instead, inside a COM initialization of its own.
 * Each call blocks its thread until the dialog closes.
 */
#include <windows.h>

#include <commdlg.h>
#include <shlobj.h>

#include <string>

#include "base/error.h"
#include "base/wide_string.h"
#include "files/file_dialogs.h"

namespace qb::files {
namespace {

// Large enough for a multiple selection of many long names; the dialog reports an overflow.
constexpr std::size_t kMultipleBufferUnits = 0x108000;
constexpr std::size_t kSingleBufferUnits = 32768;
constexpr std::size_t kFolderBufferUnits = 65536;
constexpr UINT kFolderPathUnits = 32768;

}  // namespace

std::optional<std::vector<std::filesystem::path>> file_dialog(void* owner, bool save, bool multiple,
                                                              std::string_view title, std::string_view suggested_name) {
  std::wstring buffer(multiple ? kMultipleBufferUnits : kSingleBufferUnits, L'\0');
  const std::wstring suggestion = widen(suggested_name, false);
  // Only a suggestion shorter than the buffer is copied, which keeps a terminating zero; a longer
  // one is dropped whole, not cut.
  if (suggestion.size() < buffer.size()) suggestion.copy(buffer.data(), suggestion.size());
  const std::wstring wide_title = widen(title, false);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = static_cast<HWND>(owner);
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrTitle = wide_title.c_str();
  // OFN_EXPLORER makes a multiple selection come back separated by zeros, which the parsing below
  // relies on.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  if (multiple) dialog.Flags |= OFN_ALLOWMULTISELECT;
  if (!save) dialog.Flags |= OFN_FILEMUSTEXIST;

  if (!(save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog))) {
    const DWORD code = CommDlgExtendedError();
    // Zero means that the user cancelled or closed the dialog; other codes are real failures.
    if (code == 0) return std::nullopt;
    throw Error("파일 선택 창 오류 (" + std::to_string(code) + "). 항목을 나누어 다시 선택하세요.");
  }

  const std::wstring first(buffer.c_str());
  if (first.empty()) throw Error("선택한 파일 경로가 없습니다.");
  std::vector<std::filesystem::path> paths;
  // One chosen file leaves its full path followed by a zero; several leave the folder, then each
  // name, then an extra zero. With "C:\docs" and "a.txt", first has 7 units, so next is 8, where
  // the name starts, and then moves on by 6 to 14.
  std::size_t next = first.size() + 1;
  if (multiple && next < buffer.size() && buffer[next] != L'\0') {
    // A folder followed by the names chosen in it.
    const std::filesystem::path folder(first);
    while (next < buffer.size() && buffer[next] != L'\0') {
      const std::wstring name(buffer.c_str() + next);
      paths.push_back(folder / name);
      next += name.size() + 1;
    }
  } else {
    paths.emplace_back(first);
  }
  return paths;
}

std::optional<std::filesystem::path> pick_file(void* owner, bool save, std::string_view title,
                                               std::string_view suggested_name) {
  try {
    std::optional<std::vector<std::filesystem::path>> chosen = file_dialog(owner, save, false, title, suggested_name);
    if (!chosen || chosen->empty()) return std::nullopt;
    return chosen->front();
  } catch (const Error&) {
    // The dialog's error text and code are lost here, so callers cannot tell a failure from a
    // cancel.
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> pick_folder(void* owner, std::string_view title) {
  std::wstring buffer(kFolderBufferUnits, L'\0');
  const std::wstring wide_title = widen(title, false);
  // This fails when the thread already uses another apartment model. Every success, including
  // "already initialized", needs its own CoUninitialize, hence the call on both paths below.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) throw Error("폴더 선택 창을 열 수 없습니다.");

  BROWSEINFOW browse{};
  browse.hwndOwner = static_cast<HWND>(owner);
  browse.pszDisplayName = buffer.data();
  browse.lpszTitle = wide_title.c_str();
  browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&browse);
  if (item == nullptr) {
    CoUninitialize();
    return std::nullopt;
  }
  const BOOL found = SHGetPathFromIDListEx(item, buffer.data(), kFolderPathUnits, GPFIDL_DEFAULT);
  // The shell hands ownership of the item list to the caller. Freeing it before the check on found
  // keeps the throw from leaking it.
  CoTaskMemFree(item);
  CoUninitialize();
  if (!found) throw Error("파일 시스템 폴더를 선택하세요.");
  return std::filesystem::path(std::wstring(buffer.c_str()));
}

}  // namespace qb::files
