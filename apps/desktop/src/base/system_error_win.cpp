/*
 * Builds the text for a Windows error code from the system's table or winhttp.dll, strips the
 * trailing line break and adds the number; the other functions wrap text and code in an Error.
 */
#include "base/system_error_win.h"

#include <winhttp.h>

#include "base/scoped_handle_win.h"
#include "base/wide_string.h"

namespace qb {

std::string system_error_text(DWORD code) {
  DWORD source = FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    // Only a process that uses WinHTTP gets its codes, so the module is already loaded.
    module = GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) source = FORMAT_MESSAGE_FROM_HMODULE;
  }
  LocalMemory<wchar_t> buffer;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a pointer at the given address, hence the
  // cast of receive().
  const DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | source, module,
                                   code, 0, reinterpret_cast<wchar_t*>(buffer.receive()), 0, nullptr);
  std::wstring text;
  if (len != 0 && buffer) text.assign(buffer.get(), len);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out;
  try {
    out = narrow(text);
  } catch (const Error&) {
    out.clear();
  }
  if (out.empty()) out = module != nullptr ? "WinHTTP error" : "Windows error";
  return out + " (os error " + std::to_string(code) + ")";
}

Error system_error(DWORD code) { return Error::from_os(system_error_text(code), code); }

Error last_system_error() { return system_error(GetLastError()); }

// Call it directly after the Windows call: GetLastError is read only here, and a call in between
// may overwrite it.
void win32_result(BOOL ok) {
  if (!ok) throw last_system_error();
}

}  // namespace qb
