#include "base/system_error_win.h"

#include "base/wide_string.h"

namespace qb {

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD len = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (len != 0 && buffer != nullptr) text.assign(buffer, len);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out;
  try {
    out = narrow(text);
  } catch (const Error&) {
    out.clear();
  }
  if (out.empty()) out = "Windows error";
  return out + " (os error " + std::to_string(code) + ")";
}

Error system_error(DWORD code) { return Error(system_error_text(code)); }

Error last_system_error() { return system_error(GetLastError()); }

}  // namespace qb
