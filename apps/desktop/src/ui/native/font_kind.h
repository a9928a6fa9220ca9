// The fonts of the main window's set, by index, for code that places controls without Windows.
#pragma once

#include <cstdint>

namespace qb::ui {

enum class FontKind : std::uint8_t { normal = 0, bold, title, brand, code, small, icon };

}  // namespace qb::ui
