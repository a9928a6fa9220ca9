#include "ui/main_window_win.h"

#include <windows.h>

#include "base/error.h"
#include "base/wide_string.h"

namespace qb::ui {

void run_main_window(Executor, bool, bool) {
  // The window itself is not part of this build yet; the console modes are.
  throw Error("이 빌드에는 주 창이 없습니다. 콘솔 모드(host, join, fixture)를 사용하세요.");
}

void show_error_box(const std::string& text) {
  std::wstring wide;
  try {
    wide = widen(text, false);
  } catch (const Error&) {
    wide = L"Quillbeam";
  }
  MessageBoxW(nullptr, wide.c_str(), L"Quillbeam", MB_OK | MB_ICONERROR);
}

}  // namespace qb::ui
