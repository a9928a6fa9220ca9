#include "console/worker/desktop_worker_win.h"

#include <windows.h>

#include "base/error.h"
#include "base/scoped_handle_win.h"
#include "base/system_error_win.h"
#include "base/wide_string.h"

namespace qb::console {

Task<> run_desktop_worker(std::string pipe_name) {
  // The worker is the pipe's client: it opens the service's private pipe once.
  const std::wstring name = widen(pipe_name);
  UniqueHandle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) throw last_system_error();
  // The capture and input protocol over the pipe is not part of this build yet.
  throw Error("이 빌드에는 화면 작업자 기능이 없습니다.");
  co_return;
}

void drop_desktop_worker() {
  // The worker above acquires nothing beyond its pipe handle, which it closes itself.
}

}  // namespace qb::console
