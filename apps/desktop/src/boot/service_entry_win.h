// The Windows service entry shared by the desktop service and the host service.
#pragma once

#include <string>

namespace qb::boot {

// Hands the calling thread to the service control dispatcher with one entry, `service_name`
// ("QuillbeamDesktop" or "QuillbeamHost"); returns when the service has stopped. Fails with
// "Windows 서비스 관리자에서 시작해야 합니다." when the process was not started as a service.
void run_service_dispatcher(const std::string& service_name);

}  // namespace qb::boot
