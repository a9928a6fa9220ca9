// Choosing what to send: one regular file is offered whole with its digest, everything else
// travels as a batch.
#include "base/error.h"
#include "base/utf8_path.h"
#include "base/wide_string.h"
#include "files/batch_manifest.h"
#include "files/file_hash.h"
#include "files/file_transfer.h"

namespace qb::files {
namespace {

// The single-file case applies: the path names a regular file, not a link or a folder.
bool names_regular_file(const std::filesystem::path& path) {
  try {
    const std::optional<FileInfo> target = query_target(path);
    if (!target || target->kind != FileKind::file) return false;
    const std::optional<FileInfo> entry = query_entry(path);
    return entry && entry->kind == FileKind::file && !entry->reparse_point;
  } catch (const Error&) {
    // A failed query counts as "no", which leaves the path to the batch branch instead of ending
    // the pick here.
    return false;
  }
}

// Repeats the checks on the opened file, since the path may have changed after names_regular_file
// looked at it. The same handle is hashed and then handed on in the result, so the digest belongs
// to the file that was opened.
PreparedOffer prepare_offer(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  OpenFile file = open_for_read(path);
  const FileInfo info = file.info();
  if (info.reparse_point || info.kind != FileKind::file || info.size > kMaxTransferFileSize) {
    throw Error("일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다.");
  }
  std::string digest = sha256_file(file, info.size, cancel);
  return PreparedOffer{PreparedFile{path, std::move(file), info.size}, std::move(digest)};
}

// The name becomes the top entry of a batch. A path without a last component, such as a drive
// root, has none and gives nothing.
std::optional<std::string> usable_name(const std::filesystem::path& path) {
  try {
    const std::filesystem::path name = path.filename();
    if (name.empty()) return std::nullopt;
    std::string text = path_to_utf8(name);
    if (text.empty() || !is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PreparedTransfer pick_send_items_blocking(const PickerInput& input, const std::atomic<bool>& cancel) {
  // A clipboard value forces a batch even for one regular file.
  if (!input.clipboard && input.paths.size() == 1 && names_regular_file(input.paths.front())) {
    return prepare_offer(input.paths.front(), cancel);
  }
  // Tested before the folders are walked, so a peer without batch support costs no disk work.
  if (!input.batch_capable) throw Error("상대방 앱을 묶음 전송 지원 버전으로 업데이트하세요.");
  std::vector<BatchItem> items;
  // Shared by all walks, like items, so it runs over the whole selection and not per path.
  std::uint64_t path_bytes = 0;
  for (const std::filesystem::path& path : input.paths) {
    const std::optional<std::string> name = usable_name(path);
    if (!name) {
      // Stays empty when the path cannot be converted, so the user still gets the error below.
      std::string shown;
      try {
        shown = path_to_utf8(path);
      } catch (const std::exception&) {
      }
      throw Error("보낼 파일 또는 폴더를 선택하세요.", shown);
    }
    walk_batch_folder(path, *name, items, path_bytes);
  }
  sort_batch_items(items);
  // Built after the sort so that the manifest is made from the final order, and validated before
  // anything is returned.
  BatchManifest entries = batch_manifest_of(items);
  validate_batch_manifest(entries);
  return PreparedBatch{std::move(items), std::move(entries), input.clipboard};
}

}  // namespace qb::files
