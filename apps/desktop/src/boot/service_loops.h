// The two service loops that the service main runs on its single-threaded runtime until the
// stop signal is set.
#pragma once

#include "base/runtime.h"

namespace qb::boot {

// The desktop service: captures and controls the console desktop through its worker.
Task<> run_desktop_service(StopReceiver stop);
// The installed host's boot-time registration and host loop.
Task<> run_boot_host(StopReceiver stop);

}  // namespace qb::boot
