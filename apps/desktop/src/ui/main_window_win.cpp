#include "ui/main_window_win.h"

#include <windows.h>

#include "base/error.h"

namespace qb::ui {

void run_main_window(Executor, bool, bool) {
  // The window itself is not part of this build yet; the console modes are.
  throw Error("이 빌드에는 주 창이 없습니다. 콘솔 모드(host, join, fixture)를 사용하세요.");
}

}  // namespace qb::ui
