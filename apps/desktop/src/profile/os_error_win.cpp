#include "profile/os_error.h"

#include "base/system_error_win.h"

namespace qb::profile {

Error os_error(const std::error_code& code) {
  // std::filesystem reports Windows failures in the system category with their Win32 codes.
  if (code.category() == std::system_category()) return system_error(static_cast<DWORD>(code.value()));
  return Error(code.message() + " (os error " + std::to_string(code.value()) + ")");
}

}  // namespace qb::profile
