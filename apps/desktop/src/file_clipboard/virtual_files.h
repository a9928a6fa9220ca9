// The operator's side of a clipboard batch: its manifest offered on the Windows clipboard as
// virtual files. This header holds the portable part: the descriptor list, the
// FILEGROUPDESCRIPTORW bytes, the staging folder, and the shared source whose waits the data
// object's file requests run through. The OLE thread and the data object are in
// virtual_files_win.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "files/batch_manifest.h"
#include "files/transfer_state.h"

namespace qb::file_clipboard {

inline constexpr std::size_t kMaxDescriptorEntries = 16384;
// Explorer's file names end at 260 UTF-16 units with their terminating zero.
inline constexpr std::size_t kMaxDescriptorPathUnits = 259;
inline constexpr std::size_t kFileDescriptorSize = 592;
inline constexpr std::uint32_t kDescriptorFlags = 0x80000044;  // FD_UNICODE | FD_FILESIZE | FD_ATTRIBUTES
// A waiting file request gives up after this long without any progress of the transfer.
inline constexpr std::chrono::seconds kVirtualFileStall{90};

using DescriptorList = std::vector<files::Entry>;

// The batch's entries and every folder their paths imply, ordered by path bytes (a folder before
// what lies inside it), each path once (a later entry replaces an earlier one). Throws
// "탐색기 클립보드 경로가 너무 깁니다. 파일 보내기를 이용하세요." for a path of 260 UTF-16 units or more and
// "탐색기에서 한 번에 처리할 폴더가 너무 많습니다." above 16384 entries.
DescriptorList build_descriptor_list(const files::BatchManifest& entries);

// The FILEGROUPDESCRIPTORW of the list: a 32-bit count, then one 592-byte record per entry.
std::vector<std::uint8_t> file_group_descriptor(const DescriptorList& list);

// The number of the next paste (the first is 1).
std::uint64_t next_paste_id();

// Creates "Quillbeam-paste-XXXXXX" (6 random letters and digits) in `parent`, trying new names
// while one is taken (at most 65536 times); throws the I/O error.
std::filesystem::path create_staging_folder(const std::filesystem::path& parent);
// The system's temporary folder.
std::filesystem::path temporary_folder();
// Removes `folder` and everything in it; a link or junction inside is removed as itself, never
// followed. Errors are ignored.
void remove_staging_folder(const std::filesystem::path& folder) noexcept;

// How a file request ends.
enum class FileWait {
  ready,       // the file is there, verified, under its final name
  not_posted,  // the session queue refused the paste request; the next request tries again
  aborted,     // the source was closed
  read_fault,  // the transfer ended without the file, or stalled for 90 s
};

// A waiting file request gives up: more than 90 s since the last progress (exactly 90 s waits on).
bool file_request_stalled(Clock::time_point last_progress, Clock::time_point now);

// Hands the session the paste request of one paste; false when its queue is full or closed.
using PostPasteRequest = std::function<bool(std::uint64_t paste_id)>;

// The shared state of the virtual files on the clipboard: the session touches and closes it,
// the data object's requests wait on it. The last holder removes the staging folder.
class VirtualFiles final : public files::VirtualFileSource {
 public:
  VirtualFiles(std::uint64_t paste_id, std::filesystem::path staging_folder, PostPasteRequest post,
               std::function<Clock::time_point()> now = [] { return Clock::now(); });
  ~VirtualFiles() override;
  VirtualFiles(const VirtualFiles&) = delete;
  VirtualFiles& operator=(const VirtualFiles&) = delete;

  void mark_virtual_source_closed() override;
  void touch_virtual_source(bool failed, bool wake) override;
  std::uint64_t paste_id() const override { return paste_id_; }
  const std::filesystem::path& staging_folder() const override { return staging_folder_; }

  // Read by the OLE thread's loop without the lock.
  bool alive() const { return alive_.load(); }
  bool requested() const;
  // Where the descriptor path `relative` is received.
  std::filesystem::path staged_path(const std::string& relative) const;

  // One file request for `relative` (a descriptor path with '/'): the first one posts the paste
  // request, then it waits in 1 s slices until the file has arrived, the source closes, the
  // transfer fails or 90 s pass without progress (exactly 90 s still waits).
  FileWait wait_for_file(const std::string& relative);

 private:
  void wake_locked();

  const std::uint64_t paste_id_;
  const std::filesystem::path staging_folder_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  PostPasteRequest post_;
  Clock::time_point last_progress_;
  bool requested_ = false;
  bool failed_ = false;
  std::uint32_t sequence_ = 0;
  std::atomic<bool> alive_{true};
};

// Puts the list on the clipboard through the OLE thread and returns the source once it is there;
// throws the list's, the folder's or OLE's error (Windows only: elsewhere there is no clipboard).
// The wait for the thread's start report runs as a blocking job.
Task<std::shared_ptr<files::VirtualFileSource>> start_virtual_files(files::BatchManifest entries,
                                                                    PostPasteRequest post);

}  // namespace qb::file_clipboard
