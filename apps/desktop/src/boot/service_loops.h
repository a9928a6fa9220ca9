// The host service's loop, which the service main runs on its single-threaded runtime until the
// stop signal is set. (The desktop service's loop is console::run_desktop_service.)
#pragma once

#include "base/runtime.h"

namespace qb::boot {

// The installed host's boot-time registration and host loop.
Task<> run_boot_host(StopReceiver stop);

}  // namespace qb::boot
