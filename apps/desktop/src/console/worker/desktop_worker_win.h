// The console-session worker that the desktop service starts with "--desktop-worker <pipe>".
#pragma once

#include <string>

#include "base/runtime.h"

namespace qb::console {

// The worker's whole life on the calling thread's single-threaded runtime; returns only with an
// error (thrown).
Task<> run_desktop_worker(std::string pipe_name);

// Releases what the worker still holds when it did not get to do so itself.
void drop_desktop_worker();

}  // namespace qb::console
