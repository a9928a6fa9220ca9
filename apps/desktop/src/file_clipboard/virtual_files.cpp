/*
 * Turns a batch manifest into the list and bytes that describe its files to Explorer, then makes
 * requests for those files wait until the transfer has delivered them into a staging folder. The
 * descriptor bytes keep the order of the built list. A VirtualFiles object joins two sides under
 * one mutex: the session reports progress, failure or closing, while wait_for_file posts the paste
 * request and looks for the finished file. Its destructor removes the staging folder.
 */
#include "file_clipboard/virtual_files.h"

#include <algorithm>
#include <array>

#include "base/error.h"
#include "base/random.h"
#include "base/utf8_path.h"
#include "base/wide_string.h"
#include "files/file_system.h"

namespace qb::file_clipboard {
namespace {

using namespace std::chrono_literals;

std::atomic<std::uint64_t> paste_counter{1};

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Keeps the list ordered by path bytes; an entry with the same path is replaced only when
// `replace` is set (an implied folder never replaces what is listed).
void insert_entry(DescriptorList& list, files::Entry entry, bool replace) {
  auto at = std::lower_bound(list.begin(), list.end(), entry.path,
                             [](const files::Entry& e, const std::string& path) { return e.path < path; });
  if (at != list.end() && at->path == entry.path) {
    if (replace) *at = std::move(entry);
    return;
  }
  list.insert(at, std::move(entry));
}

}  // namespace

DescriptorList build_descriptor_list(const files::BatchManifest& entries) {
  DescriptorList list;
  for (const files::Entry& entry : entries) {
    if (utf8_to_utf16(entry.path).size() > kMaxDescriptorPathUnits) {
      throw Error("탐색기 클립보드 경로가 너무 깁니다. 파일 보내기를 이용하세요.");
    }
    // Each '/' ends the name of a parent folder: "a/b/c.txt" first offers "a", then "a/b", as
    // folders of size 0. A prefix sorts before any longer path that starts with it, so parents
    // come before their contents.
    for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
         slash = entry.path.find('/', slash + 1)) {
      insert_entry(list, files::Entry{entry.path.substr(0, slash), 0, true}, false);
    }
    insert_entry(list, entry, true);
    if (list.size() > kMaxDescriptorEntries) throw Error("탐색기에서 한 번에 처리할 폴더가 너무 많습니다.");
  }
  return list;
}

std::vector<std::uint8_t> file_group_descriptor(const DescriptorList& list) {
  std::vector<std::uint8_t> out(4 + list.size() * kFileDescriptorSize, 0);
  put32(out, 0, static_cast<std::uint32_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t at = 4 + i * kFileDescriptorSize;
    const files::Entry& entry = list[i];
    put32(out, at, kDescriptorFlags);
    // The offsets are those of FILEDESCRIPTORW: attributes at 36, the size halves at 64 and 68,
    // the name at 72. 0x10 marks a directory, 0x80 a normal file.
    put32(out, at + 36, entry.directory ? 0x10 : 0x80);
    put32(out, at + 64, static_cast<std::uint32_t>(entry.size >> 32));
    put32(out, at + 68, static_cast<std::uint32_t>(entry.size & 0xFFFFFFFFu));
    std::u16string name = utf8_to_utf16(entry.path);
    std::replace(name.begin(), name.end(), u'/', u'\\');
    // Paths from build_descriptor_list have at most 259 units, so a zero from the cleared buffer
    // still ends the name in its 260-unit field.
    const std::size_t units = std::min<std::size_t>(name.size(), 260);
    for (std::size_t u = 0; u < units; ++u) {
      out[at + 72 + 2 * u] = static_cast<std::uint8_t>(name[u] & 0xFF);
      out[at + 72 + 2 * u + 1] = static_cast<std::uint8_t>(name[u] >> 8);
    }
  }
  return out;
}

bool file_request_stalled(Clock::time_point last_progress, Clock::time_point now) {
  return now - last_progress > kVirtualFileStall;
}

std::uint64_t next_paste_id() { return paste_counter.fetch_add(1); }

std::filesystem::path create_staging_folder(const std::filesystem::path& parent) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::array<std::uint8_t, 6> bytes{};
    fill_random(bytes);
    std::string name = "Quillbeam-paste-";
    for (std::uint8_t b : bytes) name += kLetters[b % kLetters.size()];
    std::filesystem::path folder = parent / path_from_utf8(name);
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) return folder;
    if (ec) throw Error(ec.message());
    // The name was taken: create_directory reports that as false without an error.
  }
  throw Error(std::make_error_code(std::errc::file_exists).message());
}

std::filesystem::path temporary_folder() { return std::filesystem::temp_directory_path(); }

VirtualFiles::VirtualFiles(std::uint64_t paste_id, std::filesystem::path staging_folder, PostPasteRequest post,
                           std::function<Clock::time_point()> now)
    : paste_id_(paste_id),
      staging_folder_(std::move(staging_folder)),
      now_(std::move(now)),
      post_(std::move(post)),
      last_progress_(now_()) {}

VirtualFiles::~VirtualFiles() {
  if (!staging_folder_.empty()) remove_staging_folder(staging_folder_);
}

void VirtualFiles::wake_locked() {
  // Waiters compare this number with the one they saw before sleeping, which tells a real change
  // from a spurious wakeup. The caller holds mutex_.
  ++sequence_;
  changed_.notify_all();
}

void VirtualFiles::mark_virtual_source_closed() {
  std::lock_guard lock(mutex_);
  // The flag is atomic for readers without the lock, but it changes under the lock so that a
  // waiter cannot miss it between its check and its sleep.
  alive_.store(false);
  wake_locked();
}

void VirtualFiles::touch_virtual_source(bool failed, bool wake) {
  std::lock_guard lock(mutex_);
  last_progress_ = now_();
  // A failure sticks: a later touch with `failed` false does not clear it. A touch without a wake
  // still restarts the stall time.
  failed_ = failed_ || failed;
  if (failed || wake) wake_locked();
}

std::filesystem::path VirtualFiles::staged_path(const std::string& relative) const {
  // Windows' own separators: the entry paths carry '/', which not every file call takes.
  return (staging_folder_ / path_from_utf8(relative)).make_preferred();
}

bool VirtualFiles::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

FileWait VirtualFiles::wait_for_file(const std::string& relative) {
  const std::filesystem::path path = staged_path(relative);
  std::unique_lock lock(mutex_);
  if (!requested_) {
    // The lock is held across the post, so requests arriving together post once. post_ must
    // therefore not call back into a method that takes mutex_.
    if (!post_ || !post_(paste_id_)) return FileWait::not_posted;
    requested_ = true;
    // The stall time runs from the paste, not from the copy: files copied ten minutes earlier
    // still get the full 90 s.
    last_progress_ = now_();
  }
  for (;;) {
    if (!alive_.load()) return FileWait::aborted;
    // The batch receiver moves a file under its final name only once verified, so a file that
    // is there is complete.
    std::optional<files::FileInfo> info;
    try {
      info = files::query_entry(path);
    } catch (const Error&) {
      // Unreadable for now: treated as not there yet.
    }
    if (info && info->kind == files::FileKind::file && !info->reparse_point) return FileWait::ready;
    // Checked after the file itself, so a file that arrived before the transfer failed is still
    // served.
    if (failed_) return FileWait::read_fault;
    if (file_request_stalled(last_progress_, now_())) return FileWait::read_fault;
    const std::uint32_t seen = sequence_;
    changed_.wait_for(lock, 1s, [&] { return sequence_ != seen; });
  }
}

}  // namespace qb::file_clipboard
