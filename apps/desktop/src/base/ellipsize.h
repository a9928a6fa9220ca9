// Shortening display texts to a width in characters with an ellipsis in the middle, so that both
// the start and the end of a name or an address stay visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// `text` (UTF-8) with every line feed and carriage return turned into a blank; when it then has
// more than `width` characters (Unicode scalar values), its first width - q - 1 characters (none
// when that is below 1), "…" and its last q characters, q = ((width * 171) >> 9) AND 127.
std::string ellipsize_middle(std::string_view text, std::size_t width);

}  // namespace qb
