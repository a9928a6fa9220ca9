// Helpers of the files tests: real files in a temporary folder, and the message of what fails.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/utf8_path.h"
#include "support/test_support.h"

namespace qb::files::test {

namespace fs = std::filesystem;
using qb::test::read_file;
using qb::test::TempDir;
using qb::test::write_file;

// The user-facing message of the Error that `f` throws, or "no error".
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "no error";
}

inline std::string sha256_hex(const std::string& bytes) { return to_hex(sha256(text_bytes(bytes))); }

// A text of `n` bytes that differs from position to position, so that a shifted copy shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 7) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return out;
}

// The names in `dir`, sorted, as UTF-8.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(path_to_utf8(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

inline fs::path utf8(const std::string& text) { return path_from_utf8(text); }

}  // namespace qb::files::test
