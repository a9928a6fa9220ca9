// Process entry: decides the role from the executable's name and the command line, builds the
// runtime the role needs and turns the role's result into the exit code.
#pragma once

namespace qb::main {

// The whole process: returns the exit code (0 success, 1 an error, after "Error: " and the
// error's diagnostic rendering on standard error).
int run_process_main();

// True when the running executable's file name is "quillbeamhost.exe" (ASCII case ignored).
// Computed once and cached.
bool is_installed_host_exe();

}  // namespace qb::main
