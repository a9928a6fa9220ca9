#include <windows.h>

#include "base/scoped_handle_win.h"
#include "boot/service_loops.h"

namespace qb::boot {
namespace {

// Until the host service's loop is part of this build, a started host service records why it
// stops at once in the event log and ends.
void log_unavailable(const wchar_t* service) {
  EventSource source(RegisterEventSourceW(nullptr, service));
  if (!source) return;
  const wchar_t* lines[] = {L"이 빌드에는 이 서비스의 기능이 없어 서비스를 중지합니다."};
  ReportEventW(source.get(), EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, lines, nullptr);
}

}  // namespace

Task<> run_boot_host(StopReceiver) {
  log_unavailable(L"QuillbeamHost");
  co_return;
}

}  // namespace qb::boot
