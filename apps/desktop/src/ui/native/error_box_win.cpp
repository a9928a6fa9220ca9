#include "ui/native/error_box_win.h"

#include <windows.h>

#include "base/error.h"
#include "ui/native/control_text_win.h"

namespace qb::ui {

void show_error_box(const std::string& text) {
  std::vector<wchar_t> wide;
  try {
    wide = to_wide_nul(text);
  } catch (const Error&) {
    // An error text that is not UTF-8 still gets a box rather than none.
    wide = to_wide_nul("Quillbeam");
  }
  MessageBoxW(nullptr, wide.data(), L"Quillbeam", MB_OK | MB_ICONERROR);
}

}  // namespace qb::ui
