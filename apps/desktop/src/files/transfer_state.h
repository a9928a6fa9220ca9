// The file-transfer state of this side towards one peer (single files and batches), the shared
// pacing cells the file sender reads, and the session's file-clipboard transfer context.
//
// A TransferState belongs to the session task and changes only there; what the send task and
// the blocking jobs share with it lives in the small shared cells below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/runtime.h"
#include "files/batch_manifest.h"
#include "files/batch_state.h"
#include "files/file_system.h"
#include "files/incoming_file.h"

namespace qb::files {

struct BatchOfferSummary;  // what the user is shown of an incoming batch

// The shared state of one virtual-file paste; closing it stops the data object's waits.
struct VirtualFileSource {
  virtual ~VirtualFileSource() = default;
  virtual void mark_virtual_source_closed() = 0;
  // Progress of the transfer behind the paste: `failed` means missing files will not come; a
  // failure or `wake` wakes the waiting requests.
  virtual void touch_virtual_source(bool failed, bool wake) = 0;
  virtual std::uint64_t paste_id() const = 0;
  // The folder the paste's batch is received into.
  virtual const std::filesystem::path& staging_folder() const = 0;
};

// Host: the Explorer folder chosen for the operator's pending paste, and when.
struct PasteTarget {
  std::string target;  // the operator's paste request id, 32 hexadecimal digits
  std::filesystem::path folder;
  Clock::time_point created;
};

// Deadline pushed ahead by input traffic; the send task keeps its queue small while it lies ahead.
struct InputWindow {
  mutable std::mutex mutex;
  std::optional<Clock::time_point> deadline;
};

// Deadlines pushed ahead by the host's screen frames: `until` (frames are flowing until then) and
// `hold` (full back-off until then).
struct TransferPacer {
  mutable std::mutex mutex;
  std::optional<Clock::time_point> until;
  std::optional<Clock::time_point> hold;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The file this side offered, waiting for the peer's "accept".
struct PreparedFile {
  std::filesystem::path path;
  OpenFile file;  // read access, opened without following a reparse point
  std::uint64_t size = 0;
};

// Set when the peer accepts this side's offer.
struct SendProgress {
  std::uint64_t size = 0;
  std::uint64_t start_offset = 0;
  Clock::time_point start_time;
};

// A received offer waiting for the user's "receive"; immutable once made.
struct IncomingOffer {
  std::string name;  // control characters removed, at most 128 characters
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // lower-case; absent when the offer had none
};

// What a preparation job leaves in its slot.
struct PreparedOffer {
  PreparedFile file;
  std::string sha256;
};
struct PreparedIncoming {
  IncomingFile file;
};
// A checked batch: its items sorted by relative path, their manifest, and the clipboard value of
// a file-clipboard send.
struct PreparedBatch {
  std::vector<BatchItem> items;
  BatchManifest entries;
  std::optional<nlohmann::json> clipboard;
};
using PreparedTransfer = std::variant<PreparedOffer, PreparedIncoming, PreparedBatch>;

// The one-time result slot of a blocking job: the job writes once, the session reads once.
template <typename T>
struct JobSlot {
  std::mutex mutex;
  bool finished = false;
  std::optional<T> value;
  std::optional<Error> error;  // the job's own error, or its unexpected end
};

// The handle of a blocking job. Dropping it raises the job's cancel flag; a job already running
// sees the flag at its next check and nobody reads what it leaves.
template <typename T>
class Job {
 public:
  Job() = default;
  Job(SharedFlag cancel, std::shared_ptr<JobSlot<T>> slot) : cancel_(std::move(cancel)), slot_(std::move(slot)) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::move(other.cancel_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~Job() { cancel(); }

  bool finished() const {
    if (!slot_) return true;
    std::lock_guard lock(slot_->mutex);
    return slot_->finished;
  }
  // The result once the job has finished (nullopt before): the value, or the job's error thrown.
  std::optional<T> take() {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->finished) return std::nullopt;
    if (slot_->error) throw *slot_->error;
    if (!slot_->value) throw Error("파일 준비 작업이 종료됐습니다.");
    return std::move(slot_->value);
  }
  const SharedFlag& cancel_flag() const { return cancel_; }

 private:
  void cancel() {
    if (cancel_) cancel_->store(true);
  }
  SharedFlag cancel_;
  std::shared_ptr<JobSlot<T>> slot_;
};

using TransferJob = Job<PreparedTransfer>;

// Runs `job` on the blocking pool with a fresh cancel flag; `wake` runs once the slot is written
// (the session's file-preparation source waits on it).
template <typename T>
Job<T> spawn_job(std::function<T(const std::atomic<bool>& cancel)> job, std::function<void()> wake) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<JobSlot<T>>();
  spawn_blocking([job = std::move(job), wake = std::move(wake), cancel, slot] {
    std::optional<T> value;
    std::optional<Error> error;
    try {
      value.emplace(job(*cancel));
    } catch (const Error& e) {
      error = e;
    } catch (const std::exception& e) {
      error = Error(e.what());
    }
    {
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
      slot->error = std::move(error);
      slot->finished = true;
    }
    if (wake) wake();
  });
  return Job<T>(std::move(cancel), std::move(slot));
}

inline TransferJob spawn_transfer_task(std::function<PreparedTransfer(const std::atomic<bool>& cancel)> job,
                                       std::function<void()> wake) {
  return spawn_job<PreparedTransfer>(std::move(job), std::move(wake));
}

// The complete file-transfer state of this side towards one peer.
struct TransferState {
  TransferState();
  TransferState(TransferState&&) noexcept;
  TransferState& operator=(TransferState&&) noexcept;
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;
  ~TransferState();

  BatchState batch;  // the batch sub-state (sender and receiver)
  std::string status_text;  // last single-file status line
  std::optional<PreparedFile> prepared_file;
  std::optional<IncomingFile> incoming_file;
  std::optional<SendProgress> send_progress;
  std::shared_ptr<InputWindow> input_window;
  SharedFlag paused;
  std::shared_ptr<TransferPacer> pacer;
  SharedCounter progress;  // bytes done of the running single-file send, start offset included
  std::optional<TransferJob> prepare_job;
  TaskHandle send_task;
  std::shared_ptr<const IncomingOffer> incoming_offer;
  bool batch_capable = false;
};

// The session's context for the peer it exchanges clipboard files with.
struct TransferContext {
  TransferContext();
  TransferContext(TransferContext&&) noexcept;
  TransferContext& operator=(TransferContext&&) noexcept;
  ~TransferContext();

  TransferState transfer;
  std::string clip_lease;
  std::optional<std::string> peer_id;
  std::shared_ptr<PasteTarget> paste_target;
  std::optional<std::string> clip_batch_id;
  std::optional<std::filesystem::path> paste_folder;
  std::shared_ptr<VirtualFileSource> virtual_source;
  std::uint32_t copy_watch_seq = 0;
  bool paste_sent = false;
};

TransferState new_transfer_state();

// Tears the state down without waiting: the send task is aborted, jobs are cancelled, the
// batch part dropped, files closed, an unfinished received file kept as partial file or deleted.
void drop_transfer_part(TransferState& state);

// Tears the context down (virtual source closed first); the context holds a fresh state after.
void drop_transfer_state(TransferContext& context);

// Rebuilds the context for another peer; nothing happens for the same peer.
void reset_transfer_context_for_peer(TransferContext& context, const std::optional<std::string>& peer);

// The system's clipboard sequence number (0 where the system keeps none).
std::uint32_t clipboard_sequence_number();

// Replaces the context's state by a fresh one (batch capability cleared too) after an aborted
// paste; the lease, peer, paste target and clipboard sequence stay.
void abort_transfer_state(TransferContext& context);

bool send_task_running(const TransferState& state);
bool preparation_running(const TransferState& state);
bool transfer_busy(const TransferState& state);
bool transfer_or_paste_busy(const TransferState& state);

// Input traffic: pushes the input window to now + d (never shortens it); nothing happens while no
// transfer moves data.
void extend_input_window(TransferState& state, Clock::duration d, Clock::time_point now = Clock::now());
// The same rule on a pacing cell: until := the later of until and now + d; nothing happens while
// no transfer runs.
void extend_pacer(TransferState& state, Clock::duration d, Clock::time_point now = Clock::now());
// A screen frame went out: until = now + 700 ms, and hold the same when `hold_too`.
void pacer_hold(TransferPacer& pacer, bool hold_too, Clock::time_point now = Clock::now());
bool input_window_open(const InputWindow& window, Clock::time_point now);

// The text routines of the files-v1 readers.
std::optional<std::string> is_hex64(std::string_view text);
std::optional<std::string> is_hex32(std::string_view text);
std::optional<std::string> lowercase_hex64(const std::optional<std::string>& text);
std::optional<std::string> utf8_str_of_bytes(const std::optional<std::vector<std::uint8_t>>& bytes);

}  // namespace qb::files
