/*
 * Joins message and number, as in "No such file or directory (os error 2)".
 */
#include "profile/os_error.h"

#include <string>

namespace qb::profile {

Error os_error(const std::error_code& code) {
  return Error(code.message() + " (os error " + std::to_string(code.value()) + ")");
}

}  // namespace qb::profile
