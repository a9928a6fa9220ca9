// The names of the desktop pipes.
#pragma once

#include <string_view>

namespace qb::console {

// The desktop service's public pipe; its worker pipes are this prefix and 32 lower-case
// hexadecimal digits.
inline constexpr std::string_view kDesktopPipeName = R"(\\.\pipe\Quillbeam.Desktop.v1)";
inline constexpr std::string_view kWorkerPipePrefix = R"(\\.\pipe\Quillbeam.Desktop.)";

}  // namespace qb::console
