#include "ui/native/file_dialog_win.h"

#include <commdlg.h>

#include <vector>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb::ui {

std::optional<std::string> pick_file(HWND owner, bool save, std::string_view title,
                                     std::string_view proposed_name) {
  std::wstring wide_title;
  std::wstring wide_name;
  try {
    wide_title = widen(title);
    wide_name = widen(proposed_name);
  } catch (const Error&) {
    return std::nullopt;
  }
  // Room for long paths; a name that does not fit is simply not proposed.
  std::vector<wchar_t> buffer(32768, L'\0');
  if (wide_name.size() < buffer.size()) std::copy(wide_name.begin(), wide_name.end(), buffer.begin());

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = wide_title.empty() ? nullptr : wide_title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
              (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen || buffer[0] == L'\0') return std::nullopt;
  try {
    return narrow(buffer.data());
  } catch (const Error&) {
    // A name that is not valid UTF-16 cannot be handed on.
    return std::nullopt;
  }
}

}  // namespace qb::ui
