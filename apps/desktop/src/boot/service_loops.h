// The host service's loop, which the service main runs on its single-threaded runtime until the
// stop signal is set. (The desktop service's loop is console::run_desktop_service.)
#pragma once

#include "boot/boot_host.h"
