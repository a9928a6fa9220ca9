// Windows error codes as Error values: the system's own description and "(os error N)", with
// the code itself kept in the Error (Error::os_code) for code that reacts to a particular one.
#pragma once

#include <windows.h>

#include <string>

#include "base/error.h"

namespace qb {

// "<system description> (os error N)". Also knows WinHTTP's own codes, whose
// descriptions live in winhttp.dll rather than in the system's table.
std::string system_error_text(DWORD code);
Error system_error(DWORD code);
// The calling thread's GetLastError() as an Error.
Error last_system_error();
// Throws last_system_error() when a Windows call reported failure (`ok` false).
void win32_result(BOOL ok);

}  // namespace qb
