#include "main/startup.h"

namespace qb::profile {

bool running_as_installed_host() { return qb::main::is_installed_host_exe(); }

}  // namespace qb::profile
