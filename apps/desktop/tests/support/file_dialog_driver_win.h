// Drives a file dialog that the test process itself shows, from a second thread, the way a user
// would: finds it by its title, reads and fills the file-name field and presses its buttons.
#pragma once

#include <windows.h>
#include <dlgs.h>

#include <chrono>
#include <string>
#include <thread>

namespace qb::test {

// A visible dialog window ("#32770") of the process `pid` titled `title` (any title when empty),
// other than `other_than`; null when there is none.
inline HWND find_process_dialog(DWORD pid, const std::wstring& title, HWND other_than = nullptr) {
  struct Search {
    DWORD pid;
    const std::wstring* title;
    HWND other_than;
    HWND found = nullptr;
  } search{pid, &title, other_than};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t cls[16] = {};
        wchar_t text[256] = {};
        GetClassNameW(w, cls, 16);
        GetWindowTextW(w, text, 256);
        if (w != s->other_than && owner == s->pid && std::wstring(cls) == L"#32770" &&
            (s->title->empty() || *s->title == text) && IsWindowVisible(w)) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The same for this process.
inline HWND find_own_dialog(const std::wstring& title, HWND other_than = nullptr) {
  return find_process_dialog(GetCurrentProcessId(), title, other_than);
}

// Waits up to `timeout` for find_own_dialog(title, other_than); null when none came.
inline HWND wait_for_own_dialog(const std::wstring& title, HWND other_than = nullptr,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND w = find_own_dialog(title, other_than)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// The title of a window.
inline std::wstring window_title(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

// The text of the file dialog's file-name field.
inline std::wstring file_name_field(HWND dialog) {
  wchar_t text[MAX_PATH] = {};
  if (!GetDlgItemTextW(dialog, cmb13, text, MAX_PATH)) GetDlgItemTextW(dialog, edt1, text, MAX_PATH);
  return text;
}

// Presses the dialog's button `id` (IDOK, IDCANCEL, IDYES, ...).
inline void press_button(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

inline void cancel_dialog(HWND dialog) { press_button(dialog, IDCANCEL); }

inline void set_file_name_field(HWND dialog, const std::wstring& name) {
  if (!SetDlgItemTextW(dialog, cmb13, name.c_str())) SetDlgItemTextW(dialog, edt1, name.c_str());
}

// Types `name` into the file-name field and presses the dialog's OK button (without waiting: the
// dialog may answer with a message box of its own).
inline void accept_file_dialog(HWND dialog, const std::wstring& name) {
  set_file_name_field(dialog, name);
  press_button(dialog, IDOK);
}

// Types a folder into the file-name field and presses OK, which opens that folder in the dialog;
// returns once the dialog has done so.
inline void open_folder_in_file_dialog(HWND dialog, const std::wstring& folder) {
  set_file_name_field(dialog, folder);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

}  // namespace qb::test
