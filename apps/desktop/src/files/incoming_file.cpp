/*
 * Collects a file's bytes in a temporary file beside the target and gives it the final name once
 * the size, and the digest if there is one, are right. prepare_incoming_file comes first and may
 * start from a partial file, append adds bytes in arrival order, and finish_incoming_file consumes
 * the record. prepare_receive_blocking puts folder creation and pinning in front of this for batch
 * entries. Errors are simply thrown: the record's destructor keeps or deletes what it still holds.
 */
#include "files/incoming_file.h"

#include <array>
#include <random>
#include <vector>

#include "base/error.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/utf8_path.h"
#include "files/batch_manifest.h"

namespace qb::files {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr int kTemporaryNameTries = 65536;
constexpr std::size_t kCopyReadSize = 65536;

// ".tmp" and six letters or digits. The names only have to avoid each other: a per-thread generator,
// seeded afresh from the system's after three names in a row were taken.
class TemporaryNames {
 public:
  std::string next() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The bounds are inclusive and must match the 62 characters of kAlphabet.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[pick(generator_)]);
    return name;
  }
  void taken() {
    // The count runs on for the life of the thread, so the 3rd, 6th and 9th collision reseed, and
    // so on.
    if (++collisions_ % 3 == 0) reseed();
  }

 private:
  void reseed() {
    std::array<std::uint8_t, 8> seed{};
    fill_random(seed);
    std::uint64_t value = 0;
    for (const std::uint8_t b : seed) value = (value << 8) | b;
    generator_.seed(value);
  }
  std::mt19937_64 generator_{std::random_device{}()};
  int collisions_ = 0;
};

TemporaryFile create_temporary_file(const std::filesystem::path& folder) {
  thread_local TemporaryNames names;
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    const std::filesystem::path candidate = folder / names.next();
    // An empty result counts as a taken name and leads to another try.
    if (std::optional<OpenFile> file = create_new_file(candidate, true)) return {candidate, std::move(*file)};
    names.taken();
  }
  throw Error("too many temporary files exist");
}

// Deletes the temporary file; the handle goes first so that the delete meets no sharing rule.
void delete_temporary(TemporaryFile& temporary) noexcept {
  temporary.file.close();
  try {
    delete_file(temporary.path);
  } catch (...) {
    // Nothing else can be done with it; it carries the temporary attribute and a .tmp name.
  }
}

}  // namespace

// The members start from their defaults, so the teardown inside the assignment finds nothing to
// drop.
IncomingFile::IncomingFile(IncomingFile&& other) noexcept { *this = std::move(other); }

IncomingFile& IncomingFile::operator=(IncomingFile&& other) noexcept {
  if (this == &other) return *this;
  // What this record held must be settled before its paths are overwritten, or its temporary file
  // would stay behind.
  drop_incoming_file();
  final_path = std::move(other.final_path);
  pinned_folders = std::move(other.pinned_folders);
  partial_path = std::move(other.partial_path);
  expected_digest = std::move(other.expected_digest);
  hasher = std::move(other.hasher);
  start_time = other.start_time;
  temporary = std::move(other.temporary);
  received = other.received;
  size = other.size;
  start_offset = other.start_offset;
  other.pinned_folders.clear();
  // A moved-from optional still counts as filled. Without the reset, the source's destructor would
  // try to move or delete a file that now belongs to this record.
  other.temporary.reset();
  other.received = 0;
  return *this;
}

void IncomingFile::append(std::span<const std::uint8_t> bytes) {
  ensure(temporary.has_value(), "temporary.has_value()");
  // The write comes first: if it throws, neither the digest nor the count includes the chunk.
  temporary->file.write_all(bytes);
  if (hasher) hasher->update(bytes);
  received += bytes.size();
}

void IncomingFile::drop_incoming_file() noexcept {
  if (temporary) {
    bool kept = false;
    // An empty file is not worth resuming, and without a partial path there is no name to keep it
    // under.
    if (received > 0 && partial_path) {
      try {
        temporary->file.flush();
      } catch (...) {
        // The move below still keeps what the system has.
      }
      try {
        move_file_no_replace(temporary->file, temporary->path, *partial_path);
        kept = true;
      } catch (...) {
        // Something else took the partial name: what arrived is deleted below.
      }
    }
    if (kept) {
      temporary->file.close();
    } else {
      delete_temporary(*temporary);
    }
    temporary.reset();
  }
  // Released last, so the folders are still pinned while the temporary file is moved or deleted by
  // its path.
  pinned_folders.clear();
}

// The digest in the name ties the partial file to one content: "a.txt" becomes
// "a.txt.qbm-<digest>.part", and another version of a.txt does not resume from it.
std::filesystem::path partial_file_path(const std::filesystem::path& target, std::string_view digest) {
  std::filesystem::path name = target.filename();
  name += path_from_utf8(".qbm-" + std::string(digest) + ".part");
  return target.parent_path() / name;
}

IncomingFile prepare_incoming_file(const std::filesystem::path& target, std::uint64_t size,
                                   const std::optional<std::string>& expected_digest, const std::atomic<bool>& cancel) {
  // An early refusal only; a target that appears later is caught by the non-replacing move in
  // finish_incoming_file.
  if (query_target(target)) throw Error("이미 존재하는 저장 경로입니다.");
  const std::filesystem::path parent = target.parent_path();
  // Resolved against the current folder, and able to reach beyond MAX_PATH.
  const std::filesystem::path folder = extended_length_path(parent.empty() ? std::filesystem::path(".") : parent);

  // When the free space is unknown the check is skipped. The full size is needed even for a
  // resume, because the partial file is copied before it is deleted.
  if (const std::optional<std::uint64_t> available = available_space(folder); available && *available < size) {
    // The need is rounded up and the rest down, so the message shows a real shortage: 1.6 MiB
    // wanted with 1.5 MiB free reads as 2 and 1.
    throw Error("저장 공간이 부족합니다. 필요 " + std::to_string((size + kMiB - 1) / kMiB) + " MiB · 남음 " +
                std::to_string(*available / kMiB) + " MiB");
  }

  IncomingFile file;
  file.final_path = target;
  file.size = size;
  file.temporary = create_temporary_file(folder);
  if (expected_digest) {
    file.partial_path = folder / partial_file_path(target, *expected_digest).filename();
    file.expected_digest = expected_digest;
    // Set together with expected_digest, since finish_incoming_file uses the hasher without
    // testing it.
    file.hasher.emplace();
  }

  std::uint64_t copied = 0;
  // file.received stays 0 until the copy is complete. An error or cancel in this block therefore
  // deletes the unfinished copy and leaves the partial file for another attempt.
  if (file.partial_path && query_entry(*file.partial_path)) {
    OpenFile partial = open_for_read(*file.partial_path);
    const FileInfo info = partial.info();
    if (info.reparse_point || info.kind != FileKind::file || info.size > size) {
      throw Error("이 경로의 부분 파일을 사용할 수 없습니다.");
    }
    std::vector<std::uint8_t> buffer(kCopyReadSize);
    for (;;) {
      if (cancel.load()) throw Error("이어받기 준비 취소");
      const std::size_t got = partial.read(buffer);
      if (got == 0) break;
      const std::span<const std::uint8_t> piece(buffer.data(), got);
      file.temporary->file.write_all(piece);
      // The digest covers the file from its first byte, so reused bytes must be hashed as well.
      file.hasher->update(piece);
      copied += got;
    }
    partial.close();
    // The partial name must be free again, because the teardown moves to it without replacing and
    // would otherwise delete what arrived.
    delete_file(*file.partial_path);
  }
  // Taken after the copy, so the time spent on reused bytes is not counted. With 600 of 1000 bytes
  // reused, received and start_offset both begin at 600.
  file.start_time = std::chrono::steady_clock::now();
  file.received = copied;
  file.start_offset = copied;
  return file;
}

std::optional<IncomingFile> prepare_receive_blocking(const std::filesystem::path& destination,
                                                     std::string_view entry_path, bool directory, std::uint64_t size,
                                                     const std::optional<std::string>& expected_digest,
                                                     const std::atomic<bool>& cancel) {
  // Must come first: the components are used literally below.
  validate_entry_path(entry_path);
  std::vector<std::string_view> components;
  for (std::size_t start = 0;;) {
    const std::size_t slash = entry_path.find('/', start);
    components.push_back(entry_path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The components are validated, so the system may take them literally, however deep they go.
  std::filesystem::path path = extended_length_path(destination);
  std::vector<FolderPin> pins;
  pins.push_back(require_plain_folder(path));
  // For "a/b/c.txt" a file entry creates a and b, while a folder entry creates all three
  // components.
  const std::size_t folders = directory ? components.size() : components.size() - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    path /= path_from_utf8(components[i]);
    create_folder(path);
    // Each level is checked and pinned before the next one is created inside it.
    pins.push_back(require_plain_folder(path));
  }
  if (directory) return std::nullopt;

  path /= path_from_utf8(components.back());
  if (query_entry(path)) throw Error("같은 이름의 항목이 이미 있습니다.");
  // prepare_incoming_file would accept a missing digest, but batch files must have one.
  if (!expected_digest) throw Error("파일 해시 오류");
  IncomingFile file = prepare_incoming_file(path, size, expected_digest, cancel);
  file.pinned_folders = std::move(pins);
  return file;
}

void finish_incoming_file(IncomingFile file) {
  // The temporary file is still in the record here, so the destructor can keep the bytes for a
  // resume.
  if (file.received != file.size) throw Error("파일이 완전하지 않습니다.");
  // From here on the destructor no longer sees the temporary file. Content that fails the digest
  // is thus not kept as a partial file, and each failure path below must delete it itself.
  TemporaryFile temporary = std::move(*file.temporary);
  file.temporary.reset();
  if (file.expected_digest) {
    const Sha256Digest digest = file.hasher->finish();
    if (to_hex(digest) != *file.expected_digest) {
      delete_temporary(temporary);
      throw Error("파일 내용 검증에 실패했습니다. 다시 전송하세요.");
    }
  }
  try {
    move_file_no_replace(temporary.file, temporary.path, file.final_path);
  } catch (...) {
    delete_temporary(temporary);
    throw;
  }
  temporary.file.close();
}

}  // namespace qb::files
