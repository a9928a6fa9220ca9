// Folder trees for batch tests: made with nested folders, Korean and emoji names, an empty
// folder, a file above the prefetch limit and many small files; read back as a map of relative
// paths to contents; searched for what a reception must never leave behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "support/test_support.h"

namespace qb::files::testing {

namespace fs = std::filesystem;

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

inline void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  qb::test::write_file(path, bytes);
}

inline fs::path u8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Every file and every folder below `root`, by relative path, with the file contents.
inline std::map<std::string, std::optional<std::string>> tree_of(const fs::path& root) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = entry.path().lexically_relative(root).u8string();
    std::string key(rel.begin(), rel.end());
    if (entry.is_directory()) {
      out[key] = std::nullopt;
    } else {
      out[key] = qb::test::read_file(entry.path());
    }
  }
  return out;
}

// A picked folder with nested folders, Korean and emoji names, an empty folder, a file above the
// prefetch limit and many small files.
inline fs::path make_tree(const fs::path& base, std::string_view name, std::size_t small_files) {
  const fs::path root = base / u8(name);
  put(root / "a.txt", "첫 번째 파일\n");
  put(root / u8("깊은") / u8("폴더 😀") / u8("사진 🎉.bin"), random_bytes(300000, 1));
  fs::create_directories(root / u8("빈 폴더"));
  put(root / "big.bin", random_bytes(5 * 1024 * 1024 + 17, 2));
  put(root / "zero.bin", "");
  for (std::size_t i = 0; i < small_files; ++i) {
    put(root / "many" / ("f" + std::to_string(i) + ".txt"), random_bytes(i * 13 % 4000, 100 + static_cast<unsigned>(i)));
  }
  return root;
}

// A temporary or partial file of an unfinished reception.
inline bool is_leftover(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with(".tmp") || name.ends_with(".part");
}

inline void expect_no_leftovers(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    EXPECT_FALSE(is_leftover(entry.path())) << entry.path();
  }
}

}  // namespace qb::files::testing
