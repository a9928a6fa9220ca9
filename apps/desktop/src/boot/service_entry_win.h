// The Windows service entry shared by the desktop service and the host service.
#pragma once

#include <functional>
#include <string>

#include "base/runtime.h"

namespace qb::boot {

// A service loop: runs on the service's runtime until the stop value is true or its own logic
// ends; reports no service status itself.
using ServiceLoop = std::function<Task<>(StopReceiver)>;

// The loops of the two services; the service main picks one by the process's command line.
struct ServiceLoops {
  ServiceLoop desktop;
  ServiceLoop host;
};

// Hands the calling thread to the service control dispatcher with one entry, `service_name`
// ("QuillbeamDesktop" or "QuillbeamHost"); returns when the service has stopped. Fails with
// "Windows 서비스 관리자에서 시작해야 합니다." when the process was not started as a service.
void run_service_dispatcher(const std::string& service_name, ServiceLoops loops);

}  // namespace qb::boot
