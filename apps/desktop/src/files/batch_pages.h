// The "batch-list" pages that carry a batch's manifest: how the sender cuts the list into pages
// and how the receiver reads one page back, strictly, before it checks order and limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/batch_manifest.h"

namespace qb::files {

// Entries per page: six paths of at most 1024 bytes keep a page far below the 16 KiB text
// message limit of files-v1 (the writer emits non-ASCII as raw UTF-8, never as \u escapes).
inline constexpr std::size_t kBatchPageEntries = 6;

// The texts of every page of a batch, in order: {"type":"batch-list","id","start","items",
// "last"}, and "clipboard" on the first page only when `clipboard` holds a value.
std::vector<std::string> encode_batch_pages(std::string_view id, std::span<const Entry> entries,
                                            const std::optional<nlohmann::json>& clipboard);

// One received page as the receiver checks it: "start" only when it is a non-negative integer,
// and whether "last" is the literal true.
struct BatchPage {
  std::optional<std::uint64_t> start;
  std::vector<Entry> items;
  bool last = false;
};

// Reads a "batch-list" message from its text. "items" must be an array of entries, each with a
// string "path", a non-negative integer "size" and a boolean "directory" (other keys are
// skipped); a missing, repeated or mistyped key throws the record reader's error.
BatchPage decode_batch_page(std::string_view text);

// The 32 lower-case hexadecimal digits of a new batch identifier; Error "전송 ID를 만들 수
// 없습니다." when no random bytes can be had.
std::string new_batch_id();

}  // namespace qb::files
