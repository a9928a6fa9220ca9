#include <windows.h>

#include <string>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "base/wide_string.h"

namespace qb {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = widen(name);
  std::vector<wchar_t> buffer(64);
  while (true) {
    // A variable set to "" also returns 0, but leaves the last error alone.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_SUCCESS) return std::string();
      if (error == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      throw Error("환경 변수를 읽을 수 없습니다.", "Windows error " + std::to_string(error));
    }
    if (length < buffer.size()) return narrow(std::wstring_view(buffer.data(), length));
    buffer.resize(length);  // too small: `length` counts the terminating zero
  }
}

}  // namespace qb
