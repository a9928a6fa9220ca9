// This executable's signaling server address: the built-in one, or QBM_SERVER in the test-server
// build (the address rule itself is in base/signaling_url.h).
#pragma once

#include <string>

#include "base/signaling_url.h"

namespace qb::main {

// builtin_signaling_url_for with this executable's flavour and, in the test-server build, the
// environment variable QBM_SERVER.
std::string builtin_signaling_url();

}  // namespace qb::main
