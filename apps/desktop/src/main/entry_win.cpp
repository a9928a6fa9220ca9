// The process entry of both executables: GUI subsystem, wide-character entry point.
#include <windows.h>

#include "main/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return qb::main::run_process_main(); }
