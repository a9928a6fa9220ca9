// The batch sub-state of a TransferState: the sender's outgoing batch, the receiver's incoming
// batch, the failed items of the last batch, its outcome and the per-item jobs.
//
// Like the rest of the TransferState it belongs to the session task. The item task and the
// blocking jobs share only their cancel flags, the progress counter and the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "files/batch_manifest.h"
#include "files/file_system.h"
#include "files/incoming_file.h"

namespace qb::files {

// The blocking-job handle of transfer_state.h.
template <typename T>
class Job;

// What the sender's re-check of one file item leaves: the source held open (read sharing only)
// and the SHA-256 of its announced size.
struct RecheckedSource {
  OpenFile file;
  std::string hash;  // 64 lower-case hexadecimal digits
};

// What the receiver's preparation of one item leaves: the file ready for its data, or nothing for
// a folder entry, which the job has created.
struct PreparedItem {
  std::optional<IncomingFile> file;
};

// A per-item blocking job; the batch keeps it behind a pointer so that this header needs only
// the job's name.
template <typename T>
struct PendingJob {
  std::unique_ptr<Job<T>> job;
  explicit operator bool() const { return job != nullptr; }
};

using RecheckJob = PendingJob<RecheckedSource>;
using ItemJob = PendingJob<PreparedItem>;

// Where the session wants console lines and job ends reported (file_transfer.h).
struct TransferConsole;

// Progress of the item being sent: the counter starts at the accepted offset and the item task
// advances it.
struct ItemProgress {
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  std::uint64_t start_offset = 0;
  Clock::time_point start_time{};
};

enum class BatchPhase { WaitingForAccept, ItemAnnounced, ItemSending };

// The sender's batch. Dropping it aborts the item task, cancels the prefetch job and closes the
// source file.
struct OutgoingBatch {
  OutgoingBatch();
  OutgoingBatch(OutgoingBatch&&) noexcept;
  OutgoingBatch& operator=(OutgoingBatch&&) noexcept;
  ~OutgoingBatch();

  std::optional<OpenFile> source_file;  // the current file, from its re-check until batch-go
  std::string id;
  std::vector<BatchItem> items;
  std::vector<BatchItem> failed;  // items the receiver reported as failed, in order
  std::optional<ItemProgress> item_progress;
  RecheckJob prefetch_job;  // the re-check already started for item index + 1
  std::uint64_t index = 0;
  TaskHandle item_task;
  BatchPhase phase = BatchPhase::WaitingForAccept;
};

// What the receiver's user is shown of a complete, checked list: the summary line and the entry
// lines. The value's identity ties an acceptance to the list that was shown.
struct BatchOfferSummary {
  std::string summary;  // "{n}개 항목 · 총 {bytes}바이트"
  std::string list;     // the entry lines joined by CR LF
};

// The receiver's batch.
struct IncomingBatch {
  std::string id;  // exactly as the first page carried it
  std::vector<Entry> entries;
  std::optional<std::filesystem::path> destination;  // set by the acceptance
  std::optional<IncomingFile> item_file;  // the current item while its data arrives
  std::optional<std::string> item_error;  // the first failure met by the current item's data
  std::uint64_t path_bytes = 0;
  std::shared_ptr<const BatchOfferSummary> offer_summary;  // set when the list is complete; cleared by acceptance
  std::uint64_t index = 0;
  std::uint64_t failed = 0;
};

struct BatchState {
  BatchState();
  BatchState(BatchState&&) noexcept;
  BatchState& operator=(BatchState&&) noexcept;
  ~BatchState();

  std::optional<OutgoingBatch> outgoing_batch;
  std::vector<BatchItem> retry_items;  // the failed items of the last outgoing batch that ran to its end
  std::optional<IncomingBatch> incoming_batch;
  std::optional<std::string> batch_outcome;  // the last batch's end text
  ItemJob incoming_item_job;
  RecheckJob outgoing_item_job;
  // The session's console, as the last batch message brought it; without one the batch's lines
  // go to standard output and error.
  std::shared_ptr<const TransferConsole> console;
};

}  // namespace qb::files
