#include "boot/service_entry_win.h"

#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/runtime.h"
#include "base/scoped_handle_win.h"
#include "base/wide_string.h"

namespace qb::boot {
namespace {

// Filled once by the first service main; the control handler reaches the stop signal through it.
std::once_flag g_stop_slot_once;
std::optional<StopSender> g_stop_slot;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
// Set before the dispatcher starts and only read afterwards.
ServiceLoops g_loops;

void report(DWORD state, DWORD accepted, DWORD exit_code) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = accepted;
  status.dwWin32ExitCode = exit_code;
  SetServiceStatus(g_status_handle, &status);
}

void WINAPI service_control_handler(DWORD control) {
  if ((control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) && g_stop_slot) {
    g_stop_slot->send(true);
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  auto [stop_tx, stop_rx] = make_stop_signal();
  bool first = false;
  std::call_once(g_stop_slot_once, [&] {
    g_stop_slot = stop_tx;
    first = true;
  });
  if (!first) return;  // a second service main in one process: nothing to do

  // The service name follows the process's own command line, not the service arguments.
  int argc = 0;
  const LocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
  const bool desktop = argv && argc > 1 && std::wstring_view(argv.get()[1]) == L"--desktop-service";
  const wchar_t* name = desktop ? L"QuillbeamDesktop" : L"QuillbeamHost";

  g_status_handle = RegisterServiceCtrlHandlerW(name, service_control_handler);
  if (g_status_handle == nullptr) return;

  std::optional<Runtime> runtime;
  try {
    runtime.emplace(1);
  } catch (...) {
    report(SERVICE_STOPPED, 0, ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0);
  try {
    const ServiceLoop& loop = desktop ? g_loops.desktop : g_loops.host;
    runtime->block_on(loop(stop_rx));
  } catch (...) {
    // The loops report nothing themselves; the service simply stops.
  }
  report(SERVICE_STOPPED, 0, 0);
  runtime->shutdown();
}

}  // namespace

void run_service_dispatcher(const std::string& service_name, ServiceLoops loops) {
  g_loops = std::move(loops);
  std::wstring name = widen(service_name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) throw Error("Windows 서비스 관리자에서 시작해야 합니다.");
}

}  // namespace qb::boot
