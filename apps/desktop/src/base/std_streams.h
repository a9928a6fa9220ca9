// The process's standard output and error, written directly: the program is a GUI-subsystem
// process, so only handles its parent attached or redirected are there, and nothing is buffered.
#pragma once

#include <string_view>

namespace qb {

void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

}  // namespace qb
