// The process entry of both executables: GUI subsystem, wide-character entry point.
#include <windows.h>

#include "main/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Ends the process without running static destructors: threads that are never joined (the
  // console reader blocked on standard input, blocking jobs) must not hold up the exit.
  ExitProcess(static_cast<UINT>(qb::main::run_process_main()));
}
