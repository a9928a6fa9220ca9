/*
 * Compares the whole name, so a path with folders never matches.
 */
#include "profile/installed_host.h"

#include "base/ascii_case.h"

namespace qb::profile {

bool is_installed_host_name(std::string_view file_name) {
  return equal_ignoring_ascii_case(file_name, kInstalledHostFileName);
}

}  // namespace qb::profile
