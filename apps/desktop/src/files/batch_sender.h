// The sending side of a batch: the manifest pages, the per-item re-check, the item exchange
// (batch-item, batch-go, the paced data, batch-finish or batch-error, batch-result) and the end
// of the batch with its outcome and the items to resend. All of it runs on the session task
// against one TransferState; the re-check runs as a blocking job, the data as a task of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "files/batch_state.h"
#include "files/files_routing.h"

namespace qb::files {

// Re-checks of the next item start early only for files up to this size.
inline constexpr std::uint64_t kPrefetchLimit = 4194304;

// Sends every page of `items` under a new identifier (the first page with `clipboard` when there
// is one), then installs the outgoing batch, waiting for batch-accept. A failed page send tells
// the peer with batch-cancel and fails with the send's error; nothing is installed then.
Task<> send_batch_list(std::vector<BatchItem> items, std::optional<nlohmann::json> clipboard, TransferState& state,
                       const ChannelHandle& channel);

// Starts item `index` (a folder is announced at once, a file is re-checked first), or ends the
// batch when every item has had its result.
Task<> send_next_batch_item(TransferState& state, const ChannelHandle& channel);

// Ends every batch state of this peer in both directions: jobs cancelled, the item task
// aborted, an item being received deleted rather than kept for a resume. "BATCH CANCELED".
void cancel_batch(TransferState& state);

// The blocking re-check of one file item: the folders above it up to the picked one are pinned
// as plain folders, the file is opened (read sharing only) and must still be the plain file of
// the walk's size ("원본 파일이 변경되었습니다."), then hashed.
RecheckedSource recheck_source_blocking(const BatchItem& item, const std::atomic<bool>& cancel);

// The sender's messages of a batch whose id is the outgoing one: batch-accept, batch-go,
// batch-result. Other types are ignored.
Task<> handle_outgoing_batch_message(TransferState& state, const ChannelHandle& channel, std::string_view type,
                                     const nlohmann::json& message);

// Once the sender's re-check job has ended (before that nothing changes), announces the item (batch-item with its hash) or reports
// that it cannot be delivered (batch-error); "보내기 취소" when the batch ended meanwhile.
Task<> poll_outgoing_item(TransferState& state, const ChannelHandle& channel);

// The text of a batch control message: the type, the id and, for item messages, "i".
std::string batch_message_text(std::string_view type, std::string_view id, std::optional<std::uint64_t> item = {},
                               nlohmann::json extra = nlohmann::json::object());

// "묶음 완료 · 성공 {ok}개 · 실패 {failed}개", the end text of a batch on either side.
std::string batch_outcome_text(std::uint64_t ok, std::uint64_t failed);

// Writes a console line of the batch (standard output or error unless the state points elsewhere).
void print_batch_line(const TransferState& state, std::string_view line);
void print_batch_error(const TransferState& state, std::string_view line);

// The session's wake-up for ended preparation jobs, when it has given one.
std::function<void()> batch_job_wake(const TransferState& state);

// Spawns a blocking per-item job whose end wakes the session's preparation source.
template <typename T>
PendingJob<T> spawn_item_job(const TransferState& state, std::function<T(const std::atomic<bool>& cancel)> job) {
  return PendingJob<T>{std::make_unique<Job<T>>(spawn_job<T>(std::move(job), batch_job_wake(state)))};
}

}  // namespace qb::files
