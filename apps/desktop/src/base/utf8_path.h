// Paths from and to the program's UTF-8 text. std::filesystem::path built from a plain std::string
// takes the Windows ANSI code page, so every conversion goes through these two.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qb {

// The path named by UTF-8 text.
inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The UTF-8 text of a path.
inline std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace qb
