#include <windows.h>

#include "main/startup.h"

namespace qb::main {
int run_process_main() { return 1; }
bool is_installed_host_exe() { return false; }
}  // namespace qb::main
