// The prefix's service manager as the Windows tests of the desktop pipes and service meet it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/scoped_handle_win.h"

namespace qb::console {

// The name of a running service in another process than this one, or "" when there is none.
inline std::string running_foreign_service() {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager) return "";
  DWORD needed = 0, count = 0, resume = 0;
  EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_ACTIVE, nullptr, 0, &needed, &count,
                        &resume, nullptr);
  std::vector<std::uint8_t> buffer(needed);
  std::string found;
  resume = 0;
  if (EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_ACTIVE, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr)) {
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < count && found.empty(); ++i) {
      const SERVICE_STATUS_PROCESS& s = entries[i].ServiceStatusProcess;
      if (s.dwCurrentState == SERVICE_RUNNING && s.dwProcessId != 0 && s.dwProcessId != GetCurrentProcessId()) {
        const std::wstring name = entries[i].lpServiceName;
        found.assign(name.begin(), name.end());
      }
    }
  }
  return found;
}

// A fresh prefix runs none of its services until something asks for one: starts PlugPlay when no
// other service runs, and gives the service manager up to 30 s to report it.
inline std::string wait_for_foreign_service() {
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (std::string found = running_foreign_service(); !found.empty()) return found;
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager) {
      const ServiceHandle plugplay(OpenServiceW(manager.get(), L"PlugPlay", SERVICE_START));
      if (plugplay) StartServiceW(plugplay.get(), 0, nullptr);
    }
    Sleep(200);
  }
  return "";
}

}  // namespace qb::console
