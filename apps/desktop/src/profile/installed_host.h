// The installed host: the same executable under its installed name, which keeps its profile in a
// folder of its own.
#pragma once

#include <string_view>

namespace qb::profile {

inline constexpr std::string_view kInstalledHostFileName = "quillbeamhost.exe";

// True when `file_name` (the executable's last path component, UTF-8) is the installed host's
// name, ASCII letters compared without regard to case.
bool is_installed_host_name(std::string_view file_name);

// True when this process's executable has the installed host's name; computed once.
bool running_as_installed_host();

}  // namespace qb::profile
