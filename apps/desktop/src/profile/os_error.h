// System errors of file operations as Error values, with the system's own description and
// "(os error N)"; this module adds no text of its own to them.
#pragma once

#include <system_error>

#include "base/error.h"

namespace qb::profile {

// The error of a failed std::filesystem call.
Error os_error(const std::error_code& code);

}  // namespace qb::profile
