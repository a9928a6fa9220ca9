// The installed host's boot registration as the host service runs it: the full host session
// through the connect flow for a desktop enrollment, the registration-only connection otherwise.
#pragma once

#include "base/runtime.h"
#include "boot/boot_host.h"

namespace qb::main {

// One boot registration of `enrollment`; ends normally once `registration_stop` changes.
Task<> run_boot_registration(const boot::Enrollment& enrollment, StopReceiver registration_stop);

// The host service's devices: the registry, machine-scope unsealing, run_boot_registration, real
// timers and the built-in signaling server.
boot::BootHostDevices boot_host_devices();

}  // namespace qb::main
