// A file being received: written into a temporary file next to its final name, moved there only
// when every byte has arrived and its SHA-256 matches the offer, never replacing anything. An
// interrupted reception with a known digest leaves a partial file ("<name>.qbm-<digest>.part")
// that the next offer of the same file resumes from.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "files/file_system.h"

namespace qb::files {

// The temporary file of a reception and where it lies.
struct TemporaryFile {
  std::filesystem::path path;
  OpenFile file;
};

// One file being received. Destroying it runs the teardown (drop_incoming_file): what arrived is
// kept as partial file when the digest is known and moved there, deleted otherwise; the pinned
// folders are released.
class IncomingFile {
 public:
  IncomingFile() = default;
  // A moved-from record holds nothing on disk any more.
  IncomingFile(IncomingFile&& other) noexcept;
  IncomingFile& operator=(IncomingFile&& other) noexcept;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;
  ~IncomingFile() { drop_incoming_file(); }

  // Writes bytes that arrived from the peer completely to the temporary file, feeds them to the
  // digest and counts them. The caller has checked them against the chunk and size limits.
  void append(std::span<const std::uint8_t> bytes);

  // The teardown; afterwards the record holds nothing on disk. Safe to run twice.
  void drop_incoming_file() noexcept;

  std::filesystem::path final_path;
  // Batch items: the destination folder and every folder on the way, pinned until the teardown.
  std::vector<FolderPin> pinned_folders;
  // Absent when the offer had no digest; a cancel clears it so that the teardown deletes.
  std::optional<std::filesystem::path> partial_path;
  std::optional<std::string> expected_digest;  // 64 lower-case hex digits
  std::optional<Sha256> hasher;                // present together with expected_digest
  std::chrono::steady_clock::time_point start_time{};
  std::optional<TemporaryFile> temporary;  // taken out once moved or deleted
  std::uint64_t received = 0;              // bytes in the temporary file, the start offset included
  std::uint64_t size = 0;                  // the offered size
  std::uint64_t start_offset = 0;          // bytes reused from a partial file
};

// The partial-file name of `target` for `digest`: the target's file name, ".qbm-", the digest and
// ".part", in the target's folder.
std::filesystem::path partial_file_path(const std::filesystem::path& target, std::string_view digest);

// Prepares the reception of `size` bytes at `target` (blocking): refuses an existing target
// ("이미 존재하는 저장 경로입니다.") and too little free space ("저장 공간이 부족합니다. 필요 {} MiB ·
// 남음 {} MiB"), creates the temporary file and, with a digest, takes over a partial file left by an
// earlier attempt ("이 경로의 부분 파일을 사용할 수 없습니다." for a link, a folder or one longer than
// `size`; "이어받기 준비 취소" when `cancel` is raised while copying). Nothing is left behind on error.
IncomingFile prepare_incoming_file(const std::filesystem::path& target, std::uint64_t size,
                                   const std::optional<std::string>& expected_digest, const std::atomic<bool>& cancel);

// One batch item below the chosen `destination` (blocking). Validates `entry_path`, pins the
// destination and every folder on the way (creating the missing ones), all through "\\?\" paths.
// A folder entry ends there: nothing is returned. A file entry refuses an existing name
// ("같은 이름의 항목이 이미 있습니다.") and a missing digest ("파일 해시 오류"), then is prepared as
// above and keeps the pins.
std::optional<IncomingFile> prepare_receive_blocking(const std::filesystem::path& destination,
                                                     std::string_view entry_path, bool directory, std::uint64_t size,
                                                     const std::optional<std::string>& expected_digest,
                                                     const std::atomic<bool>& cancel);

// Completes a reception when the sender says it has sent everything: "파일이 완전하지 않습니다."
// when bytes are missing (kept as partial file where it can), "파일 내용 검증에 실패했습니다. 다시
// 전송하세요." on a digest mismatch (everything deleted), otherwise the non-replacing move to the
// final name (its error deletes the temporary file).
void finish_incoming_file(IncomingFile file);

}  // namespace qb::files
