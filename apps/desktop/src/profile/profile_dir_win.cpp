#include <windows.h>

#include <string>

#include "base/error.h"
#include "base/wide_string.h"
#include "profile/installed_host.h"

namespace qb::profile {
namespace {

// The executable's file name, by the installed host's name rule. Read here rather than through
// start-up's own cached flag so that every user of profile files does not link the process's mode
// dispatcher.
bool compute_installed_host() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return false;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return false;
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  try {
    return is_installed_host_name(narrow(slash == std::wstring::npos ? path : path.substr(slash + 1)));
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

bool running_as_installed_host() {
  static const bool flag = compute_installed_host();
  return flag;
}

}  // namespace qb::profile
