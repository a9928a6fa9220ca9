// The desktop service on Windows: its public pipe, its workers started as LocalSystem in the
// console session inside a kill-on-close job, and the secure attention sequence.
#pragma once

#include <windows.h>

#include <string_view>

#include "base/runtime.h"

namespace qb::console {

inline constexpr std::string_view kNoServicePrivilege = "화면 서비스 권한이 없습니다.";
inline constexpr std::string_view kSasUnavailable = "Windows 보안 키 기능을 사용할 수 없습니다.";
inline constexpr std::string_view kSasMissing = "Windows 보안 키 기능을 찾을 수 없습니다.";

// Both set only by the test-server build, fixed when it is compiled, so that the whole chain runs
// under Wine; the production build starts its workers exactly as Windows expects.
struct WorkerLaunchRules {
  // Wine never grants the privilege to assign a primary token, yet starts the worker in the
  // console session anyway.
  bool primary_token_refusal_tolerated = false;
  // Wine starts a new process on its creator's desktop, not on the one its startup information
  // names: the service thread is put on winsta0\default while it creates the worker.
  bool start_from_interactive_desktop = false;
};

// The service loop over the real pipes and processes, until `stop` is set or changes.
Task<> run_desktop_service(StopReceiver stop, WorkerLaunchRules rules);

// Ctrl+Alt+Delete through sas.dll of System32, impersonating `token` for the call. The library
// and its function are looked up at run time (`library` and `function` name them).
void send_secure_attention(HANDLE token, const wchar_t* library = L"sas.dll", const char* function = "SendSAS");

}  // namespace qb::console
