// What a batch carries: its entries (folders and files with their relative paths), the manifest
// that lists them, and the path rules both sides check them against. The manifest comes from the
// other PC, so every rule here is also a defence: a path that passes names a harmless place below
// the destination folder. Every rule failure throws qb::Error with the user-facing text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_system.h"

namespace qb::files {

// One manifest entry, as it travels in the batch-list pages (keys "path", "size", "directory").
struct Entry {
  std::string path;  // relative, components separated by "/", no leading or trailing "/"
  std::uint64_t size = 0;  // 0 for a folder
  bool directory = false;  // an empty folder; folders with contents are implied by their paths
  bool operator==(const Entry&) const = default;
};

// The ordered entries of one batch; item numbers are positions in it, from 0.
using BatchManifest = std::vector<Entry>;

// The sender's own record of one entry: where it lies on this PC.
struct BatchItem {
  std::filesystem::path source;
  std::string path;
  std::uint64_t size = 0;
  bool directory = false;
};

inline constexpr std::size_t kMaxBatchEntries = 4096;
inline constexpr std::uint64_t kMaxBatchPathBytes = 1048576;  // sum of the path lengths, inclusive
inline constexpr std::size_t kMaxEntryPathBytes = 1024;
inline constexpr std::size_t kMaxEntrySeparators = 63;
inline constexpr std::uint64_t kMaxTransferFileSize = 268435456;  // 256 MiB, inclusive

// Checks one relative path: its length, its depth and every component (device names, empty
// components, trailing blank or dot, characters Windows names cannot hold, partial-file names).
// Throws "경로가 너무 깁니다." or "사용할 수 없는 파일 이름입니다. {component}".
void validate_entry_path(std::string_view path);

// Walks one picked file or folder `source`, whose entry path is `relative`, without following
// links: appends a BatchItem per file and per empty folder to `items` and adds their path lengths
// to `path_bytes`. Stops at the first error (items appended before it stay).
void walk_batch_folder(const std::filesystem::path& source, const std::string& relative,
                       std::vector<BatchItem>& items, std::uint64_t& path_bytes);

// The whole-list rules: entry count, total path bytes, each path, sizes, duplicate names in any
// letter case (full Unicode upper-casing) and files that would have to be folders.
void validate_batch_manifest(const BatchManifest& entries);

// Sorts the items by path, byte-wise and stable (a path before every path that extends it).
void sort_batch_items(std::vector<BatchItem>& items);

// The manifest of `items`, in their order, with the sources left out.
BatchManifest batch_manifest_of(const std::vector<BatchItem>& items);

// Opens `path` as a plain folder (not a link, junction or file) and keeps it pinned (file_system.h):
// the system error when it cannot be opened, "일반 폴더를 선택하세요." when it is no plain folder.
FolderPin require_plain_folder(const std::filesystem::path& path);

// False when `name` holds a control character or one of \ / : * ? " < > |; true otherwise (the
// empty name included: callers refuse "", "." and ".." themselves).
bool is_valid_file_name(std::string_view name);

// One display line per entry: "{path}   ({size}바이트)" for a file, "{path}/   [빈 폴더]" for a folder.
std::vector<std::string> format_batch_entries(const BatchManifest& entries);

}  // namespace qb::files
