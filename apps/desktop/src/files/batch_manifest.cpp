/*
 * Collects folders into batch items and checks the paths, sizes and counts of a batch. The walk
 * appends a record for each file and each empty folder; these can then be sorted and turned into a
 * manifest, which validate_batch_manifest checks as a whole. Walking and validating share the path
 * rules of validate_entry_path. The caller holds the item list and the byte total, so several
 * walks can count against the same limits.
 */
#include "files/batch_manifest.h"

#include <algorithm>
#include <map>

#include "base/error.h"
#include "base/utf8_path.h"
#include "base/white_space.h"
#include "base/wide_string.h"
#include "files/upper_case.h"

namespace qb::files {
namespace {

constexpr const char* kPathTooLong = "경로가 너무 깁니다.";
constexpr const char* kUnusableName = "사용할 수 없는 파일 이름입니다. ";
constexpr const char* kNotPlainFolder = "일반 폴더를 선택하세요.";

// '/' is absent because it separates components; is_valid_file_name adds it for single names.
bool is_forbidden_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'"' || c == U'*' || c == U':' || c == U'<' ||
         c == U'>' || c == U'?' || c == U'\\' || c == U'|';
}

// Windows opens the device, not a file, for these names with any extension and trailing blanks.
bool is_device_name(std::u32string_view component) {
  // Cut at the first dot: "nul.tar.gz" gives "nul" and, once the blank is trimmed, "con .txt"
  // gives "con", both device names.
  std::u32string_view stem = component.substr(0, component.find(U'.'));
  while (!stem.empty() && is_white_space(stem.back())) stem.remove_suffix(1);
  const std::u32string name = to_upper_case_full(stem);
  for (const std::u32string_view device : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"}) {
    if (name == device) return true;
  }
  // A port name has exactly one digit after the prefix, so "COM1" is refused and "COM10" is not.
  // Windows also takes superscript 1, 2 and 3 as port digits.
  if (name.size() != 4 || (name.compare(0, 3, U"COM") != 0 && name.compare(0, 3, U"LPT") != 0)) return false;
  const char32_t last = name[3];
  return (last >= U'0' && last <= U'9') || last == U'\u00B9' || last == U'\u00B2' || last == U'\u00B3';
}

// Partial files that resumed transfers keep in the destination folder.
bool is_partial_file_name(std::string_view component) {
  std::string lower(component);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.ends_with(".part") && lower.find(".qbm-") != std::string::npos;
}

bool is_usable_component(std::string_view component) {
  if (component.empty() || !is_valid_utf8(component)) return false;
  const std::u32string chars = utf8_to_utf32(component);
  if (is_device_name(chars)) return false;
  // Windows drops a trailing blank or dot, so "a." would land on "a". The same test refuses "."
  // and "..", so a path cannot climb out of its folder.
  if (chars.back() == U' ' || chars.back() == U'.') return false;
  if (std::any_of(chars.begin(), chars.end(), is_forbidden_character)) return false;
  return !is_partial_file_name(component);
}

void record(const std::filesystem::path& source, const std::string& relative, std::uint64_t size, bool directory,
            std::vector<BatchItem>& items, std::uint64_t& path_bytes) {
  path_bytes += relative.size();
  if (path_bytes > kMaxBatchPathBytes || items.size() >= kMaxBatchEntries) {
    throw Error("묶음이 너무 큽니다. 나누어 보내세요.");
  }
  items.push_back({source, relative, size, directory});
}

void walk(const std::filesystem::path& source, const std::string& relative, std::vector<BatchItem>& items,
          std::uint64_t& path_bytes) {
  // Runs before the folder is opened and also bounds the recursion: each level adds a '/', and too
  // many separators throw.
  validate_entry_path(relative);
  FileInfo info;
  try {
    info = entry_info(source);
  } catch (const Error& e) {
    throw Error(relative + " 정보를 읽을 수 없습니다.", e);
  }
  // Refused before listing, so the walk cannot follow a link out of the folder or into a loop.
  if (info.reparse_point) throw Error("연결된 파일이나 폴더는 묶음에 포함할 수 없습니다. " + relative);
  if (info.kind == FileKind::directory) {
    const std::vector<FolderChild> children = list_folder(source);
    for (const FolderChild& child : children) {
      if (!child.name) throw Error("파일 이름을 읽을 수 없습니다.");
      walk(child.path, relative + "/" + *child.name, items, path_bytes);
    }
    // A folder with children is implied by their paths: "a/x.txt" alone stands for "a" too. An
    // empty one would be lost, so it gets a record.
    if (children.empty()) record(source, relative, 0, true, items, path_bytes);
    return;
  }
  if (info.size > kMaxTransferFileSize) throw Error("일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다. " + relative);
  record(source, relative, info.size, false, items, path_bytes);
}

}  // namespace

void validate_entry_path(std::string_view path) {
  if (path.size() > kMaxEntryPathBytes ||
      static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) > kMaxEntrySeparators) {
    throw Error(kPathTooLong);
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // An empty path, a leading or trailing '/' and "a//b" all yield an empty component, which is
    // refused.
    const std::string_view component = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!is_usable_component(component)) throw Error(kUnusableName + std::string(component));
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

void walk_batch_folder(const std::filesystem::path& source, const std::string& relative,
                       std::vector<BatchItem>& items, std::uint64_t& path_bytes) {
  walk(extended_length_path(source), relative, items, path_bytes);
}

void validate_batch_manifest(const BatchManifest& entries) {
  if (entries.empty() || entries.size() > kMaxBatchEntries) {
    throw Error("묶음 항목 수를 확인하세요 (최대 " + std::to_string(kMaxBatchEntries) + "개).");
  }
  std::uint64_t path_bytes = 0;
  std::map<std::string, bool> directory_by_key;
  for (const Entry& entry : entries) {
    path_bytes += entry.path.size();
    if (path_bytes > kMaxBatchPathBytes) throw Error("파일 목록이 너무 큽니다.");
    validate_entry_path(entry.path);
    if (entry.size > kMaxTransferFileSize || (entry.directory && entry.size != 0)) {
      throw Error("파일당 최대 256 MiB입니다. " + entry.path);
    }
    // Keys are upper case because Windows names ignore case: "Docs/a.txt" and "docs/A.TXT" would
    // be one file.
    if (!directory_by_key.emplace(to_upper_case_full(entry.path), entry.directory).second) {
      throw Error("중복된 저장 경로입니다. " + entry.path);
    }
  }
  // A second pass, so the order of the entries does not matter. For "A/B/C.TXT" it looks up "A"
  // and "A/B": a file there is an error, while a listed folder or no entry is fine.
  for (const auto& [key, directory] : directory_by_key) {
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const auto prefix = directory_by_key.find(key.substr(0, slash));
      if (prefix != directory_by_key.end() && !prefix->second) throw Error("파일과 폴더의 이름이 겹칩니다. " + key);
    }
  }
}

void sort_batch_items(std::vector<BatchItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const BatchItem& a, const BatchItem& b) { return a.path < b.path; });
}

BatchManifest batch_manifest_of(const std::vector<BatchItem>& items) {
  BatchManifest entries;
  entries.reserve(items.size());
  for (const BatchItem& item : items) entries.push_back({item.path, item.size, item.directory});
  return entries;
}

FolderPin require_plain_folder(const std::filesystem::path& path) {
  FolderPin pin = pin_folder(path);
  if (pin.info().kind != FileKind::directory || pin.info().reparse_point) throw Error(kNotPlainFolder);
  return pin;
}

// Looks at characters alone: an empty name, "NUL" and "a." pass here, though is_usable_component
// refuses them.
bool is_valid_file_name(std::string_view name) {
  if (!is_valid_utf8(name)) return false;
  for (const char32_t c : utf8_to_utf32(name)) {
    if (c == U'/' || is_forbidden_character(c)) return false;
  }
  return true;
}

std::vector<std::string> format_batch_entries(const BatchManifest& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const Entry& entry : entries) {
    // Folders are labelled empty because the walk records no others.
    lines.push_back(entry.directory ? entry.path + "/   [빈 폴더]"
                                    : entry.path + "   (" + std::to_string(entry.size) + "바이트)");
  }
  return lines;
}

}  // namespace qb::files
