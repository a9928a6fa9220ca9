/*
 * Sends a batch and drives it item by item from the receiver's answers. send_batch_list delivers
 * the pages and installs the outgoing batch; batch-accept starts the first item, whose source is
 * re-checked and hashed by a blocking job. poll_outgoing_item then announces it, batch-go starts a
 * streaming task, and batch-result moves on to the next item. The phase and index in
 * state.batch.outgoing_batch decide which answers count, and failed items are kept for a retry.
 * Message texts and console output used by the receiving side are built here too.
 */
#include "files/batch_sender.h"

#include <algorithm>
#include <utility>

#include "base/error.h"
#include "base/json_message.h"
#include "base/json_writer.h"
#include "base/std_streams.h"
#include "files/batch_pages.h"
#include "files/file_hash.h"
#include "files/file_sender.h"
#include "files/file_transfer.h"
#include "files/files_wire.h"

namespace qb::files {
namespace {

constexpr const char* kBatchCanceled = "묶음 전송이 거절되거나 취소되었습니다.";

void print_console_error(const TransferConsole* console, std::string_view line) {
  // A missing console, or one without this callback, falls back to the standard error stream.
  if (console && console->print_error) return console->print_error(line);
  write_standard_error(std::string(line) + "\n");
}

RecheckJob start_recheck(const TransferState& state, const BatchItem& item) {
  // The item is captured by copy, since the job runs on its own thread and must not depend on the
  // batch's list staying alive.
  return spawn_item_job<RecheckedSource>(
      state, [item](const std::atomic<bool>& cancel) { return recheck_source_blocking(item, cancel); });
}

// The item task: streams the item's bytes from `offset`, then its batch-finish text; a failure
// is told to the receiver with the batch-error text, whose own failure nobody needs to hear of.
Task<> run_batch_send_task(ChannelHandle channel, OpenFile file, std::uint64_t size, std::uint64_t offset,
                           SendCells cells, std::string finish_text, std::string error_text,
                           std::shared_ptr<const TransferConsole> console) {
  std::optional<Error> failure;
  try {
    co_await send_file_chunks(channel, file, size, offset, std::move(cells), std::move(finish_text));
  } catch (const Error& e) {
    failure = e;
  }
  if (!failure) co_return;
  print_console_error(console.get(), "파일 전송 실패: " + failure->message());
  try {
    send_files_text(channel, std::move(error_text));
  } catch (const Error&) {
  }
}

Task<> on_batch_accept(TransferState& state, const ChannelHandle& channel, const nlohmann::json&) {
  // A repeated acceptance would announce an item twice; the phase has already moved on, so it is
  // ignored.
  if (state.batch.outgoing_batch->phase != BatchPhase::WaitingForAccept) co_return;
  co_await send_next_batch_item(state, channel);
}

Task<> on_batch_go(TransferState& state, const ChannelHandle& channel, const nlohmann::json& message) {
  OutgoingBatch& batch = *state.batch.outgoing_batch;
  // Valid once per item: the phase changes to ItemSending below, so a second batch-go for the same
  // index is dropped.
  if (batch.phase != BatchPhase::ItemAnnounced || message_count(message, "i") != batch.index) co_return;
  const BatchItem& item = batch.items[batch.index];
  const std::optional<std::uint64_t> offset = message_count(message, "offset");
  // For a 100-byte file offsets 0 to 100 are accepted, 100 meaning that the receiver has all the
  // data and just batch-finish is left to send.
  if (!offset || *offset > item.size) throw Error("이어받기 위치 오류");
  // The phase is set before the re-check ends, so a batch-go can come while no file has been
  // handed over yet.
  if (!batch.source_file) throw Error("승인한 파일의 데이터를 열 수 없습니다.");
  OpenFile file = std::move(*batch.source_file);
  batch.source_file.reset();
  batch.phase = BatchPhase::ItemSending;
  // Starts at the resume offset rather than 0, so progress includes what the receiver already
  // holds. The counter is shared with the sending task through SendCells.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(*offset);
  batch.item_progress = ItemProgress{counter, *offset, Clock::now()};
  std::string finish_text = batch_message_text("batch-finish", batch.id, batch.index);
  std::string error_text = batch_message_text("batch-error", batch.id, batch.index);
  SendCells cells{counter, state.input_window, state.paused, state.pacer};
  const Executor ex = co_await asio::this_coro::executor;
  // The file, size, offset and both closing texts go in by value, so the task needs nothing from
  // the batch while it runs.
  Task<> body = run_batch_send_task(channel, std::move(file), item.size, *offset, std::move(cells),
                                    std::move(finish_text), std::move(error_text), state.batch.console);
  // The handle is kept so that an early result, a cancel or the batch's destruction can abort the
  // stream.
  batch.item_task = spawn_task(ex, std::move(body));
}

Task<> on_batch_result(TransferState& state, const ChannelHandle& channel, const nlohmann::json& message) {
  OutgoingBatch& batch = *state.batch.outgoing_batch;
  // Accepted without a preceding batch-go as well: folders have no data phase, and an item that
  // failed its re-check is answered directly.
  if (batch.phase == BatchPhase::WaitingForAccept || message_count(message, "i") != batch.index) co_return;
  // Anything but a true "ok" counts as failure. The whole item is copied, since its source path is
  // needed to send it again.
  if (!message_flag(message, "ok")) batch.failed.push_back(batch.items[batch.index]);
  // The receiver is done with the item: a task still streaming it is stopped, never waited
  // for, so that a peer that answers early cannot hold the session up.
  batch.item_task.abort();
  batch.item_task = TaskHandle();
  ++batch.index;
  co_await send_next_batch_item(state, channel);
}

using OutgoingHandler = Task<> (*)(TransferState&, const ChannelHandle&, const nlohmann::json&);
struct OutgoingRoute {
  std::string_view type;
  OutgoingHandler handler;
};
constexpr OutgoingRoute kOutgoingRoutes[] = {
    {"batch-accept", on_batch_accept},
    {"batch-go", on_batch_go},
    {"batch-result", on_batch_result},
};

}  // namespace

std::string batch_message_text(std::string_view type, std::string_view id, std::optional<std::uint64_t> item,
                               nlohmann::json extra) {
  // The fixed keys are written last, so an extra of the same name cannot replace them. "i" is left
  // out for messages about the whole batch, such as batch-accept.
  extra["type"] = type;
  extra["id"] = id;
  if (item) extra["i"] = *item;
  return to_json_text(extra);
}

std::function<void()> batch_job_wake(const TransferState& state) {
  // Empty when there is no console; callers must test it before calling.
  return state.batch.console ? state.batch.console->wake : std::function<void()>();
}

std::string batch_outcome_text(std::uint64_t ok, std::uint64_t failed) {
  return "묶음 완료 · 성공 " + std::to_string(ok) + "개 · 실패 " + std::to_string(failed) + "개";
}

void print_batch_line(const TransferState& state, std::string_view line) {
  const TransferConsole* console = state.batch.console.get();
  if (console && console->print_line) return console->print_line(line);
  write_standard_output(std::string(line) + "\n");
}

void print_batch_error(const TransferState& state, std::string_view line) {
  print_console_error(state.batch.console.get(), line);
}

Task<> send_batch_list(std::vector<BatchItem> items, std::optional<nlohmann::json> clipboard, TransferState& state,
                       const ChannelHandle& channel) {
  const std::string id = new_batch_id();
  const std::vector<std::string> pages = encode_batch_pages(id, batch_manifest_of(items), clipboard);
  for (const std::string& page : pages) {
    std::optional<Error> failure;
    try {
      send_files_text(channel, page);
    } catch (const Error& e) {
      // Kept for after the catch block, where co_await is allowed. The receiver may already hold
      // earlier pages, so it is sent a cancel for this id; if that fails too, the first failure is
      // still the one thrown.
      failure = e;
    }
    if (!failure) continue;
    try {
      const nlohmann::json refused = {{"id", id}};
      co_await handle_batch_id_message(refused, channel);
    } catch (const Error&) {
    }
    throw *failure;
  }
  // Reached just when all pages were sent. Until then the previous outcome and retry list stay, so
  // a failed attempt loses nothing.
  BatchState& batch = state.batch;
  batch.retry_items.clear();
  batch.batch_outcome.reset();
  batch.outgoing_batch.reset();
  OutgoingBatch& installed = batch.outgoing_batch.emplace();
  installed.id = id;
  installed.items = std::move(items);
}

Task<> send_next_batch_item(TransferState& state, const ChannelHandle& channel) {
  OutgoingBatch& batch = *state.batch.outgoing_batch;
  if (batch.index >= batch.items.size()) {
    // Moved to a local so that the lists survive the reset. The failed count is taken before the
    // failed items move to retry_items: 5 items with 2 failures report 3 and 2 and leave 2 to
    // retry.
    OutgoingBatch ended = std::move(batch);
    state.batch.outgoing_batch.reset();
    const std::uint64_t total = ended.items.size();
    const std::uint64_t failed = ended.failed.size();
    state.batch.batch_outcome = batch_outcome_text(total - failed, failed);
    state.batch.retry_items = std::move(ended.failed);
    print_batch_line(state, "BATCH SENT " + std::to_string(total) + " " + std::to_string(failed));
    co_return;
  }
  // Drops what the previous item left behind, so its file or progress cannot be taken for this
  // one's.
  batch.source_file.reset();
  batch.item_progress.reset();
  batch.phase = BatchPhase::ItemAnnounced;
  const BatchItem& item = batch.items[batch.index];
  // A folder has no data to check or hash, so it is announced at once and the receiver's result
  // follows directly.
  if (item.directory) {
    std::string text = batch_message_text("batch-item", batch.id, batch.index);
    send_files_text(channel, std::move(text));
    co_return;
  }
  // The re-check runs on a blocking thread and the session's preparation source picks its end
  // up (poll_batch_item_preparation): a large file's hash never holds the session task.
  if (batch.prefetch_job) {
    // The prefetch was started for index + 1 while the previous item was current, so it belongs to
    // exactly this item.
    state.batch.outgoing_item_job = std::move(batch.prefetch_job);
    // Its end was announced while it was only a prefetch: the session hears of it again now.
    if (state.batch.outgoing_item_job.job->finished()) {
      if (auto wake = batch_job_wake(state)) wake();
    }
  } else {
    state.batch.outgoing_item_job = start_recheck(state, item);
  }
}

Task<> poll_outgoing_item(TransferState& state, const ChannelHandle& channel) {
  if (!state.batch.outgoing_item_job.job->finished()) co_return;
  std::optional<RecheckedSource> checked;
  try {
    checked = state.batch.outgoing_item_job.job->take();
  } catch (const Error&) {
    // The failure's own text stays here; the receiver only learns that the item cannot come.
  }
  // Cleared before the throw and the sends below, so one ended job is handled once.
  state.batch.outgoing_item_job = RecheckJob();
  if (!state.batch.outgoing_batch) throw Error("보내기 취소");
  OutgoingBatch& batch = *state.batch.outgoing_batch;
  const std::uint64_t next = batch.index + 1;
  // The next file is hashed while the current one is still being sent, which saves the wait
  // between items. Folders need no hash, and files above kPrefetchLimit wait for their turn.
  if (next < batch.items.size() && !batch.items[next].directory && batch.items[next].size <= kPrefetchLimit) {
    batch.prefetch_job = start_recheck(state, batch.items[next]);
  }
  if (!checked) {
    // The index does not advance here: the receiver answers batch-error with a failed result, and
    // on_batch_result moves on.
    std::string text = batch_message_text("batch-error", batch.id, batch.index);
    send_files_text(channel, std::move(text));
    co_return;
  }
  // Stored before the announcement, so that the batch-go it brings finds the file open.
  batch.source_file = std::move(checked->file);
  std::string announce = batch_message_text("batch-item", batch.id, batch.index, {{"hash", checked->hash}});
  send_files_text(channel, std::move(announce));
}

RecheckedSource recheck_source_blocking(const BatchItem& item, const std::atomic<bool>& cancel) {
  // The separators tell how many parents belong to the batch: "a/b/c.txt" has two, so the folders
  // b and a are checked, and nothing above a.
  const auto depth = static_cast<std::size_t>(std::count(item.path.begin(), item.path.end(), '/'));
  std::vector<std::filesystem::path> folders;
  std::filesystem::path folder = item.source;
  for (std::size_t i = 0; i < depth; ++i) {
    folder = folder.parent_path();
    folders.push_back(folder);
  }
  std::vector<FolderPin> pins;
  // Outermost first: each folder is pinned before the one inside it is opened, so the path already
  // checked cannot be swapped underneath.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) pins.push_back(require_plain_folder(*it));
  OpenFile file = open_for_read(item.source);
  const FileInfo info = file.info();
  // The receiver agreed to the listed size, so a file that grew, shrank or became a link is
  // refused.
  if (info.kind != FileKind::file || info.reparse_point || info.size != item.size) {
    throw Error("원본 파일이 변경되었습니다.");
  }
  pins.clear();
  // The hash is read through the same open file that is later streamed, so both refer to one file
  // even if the path is replaced meanwhile.
  std::string hash = sha256_file(file, item.size, cancel);
  return RecheckedSource{std::move(file), std::move(hash)};
}

Task<> handle_outgoing_batch_message(TransferState& state, const ChannelHandle& channel, std::string_view type,
                                     const nlohmann::json& message) {
  // The types are distinct, so at most one handler runs. It may end the batch, which the loop does
  // not touch again.
  for (const OutgoingRoute& route : kOutgoingRoutes) {
    if (route.type == type) co_await route.handler(state, channel, message);
  }
}

void cancel_batch(TransferState& state) {
  BatchState& batch = state.batch;
  batch.incoming_item_job = ItemJob();
  batch.outgoing_item_job = RecheckJob();
  // Must come before the reset, which destroys the open file together with the batch.
  if (batch.incoming_batch && batch.incoming_batch->item_file) batch.incoming_batch->item_file->partial_path.reset();
  batch.incoming_batch.reset();
  // Destroying the batch also aborts a task that is still streaming an item.
  batch.outgoing_batch.reset();
  batch.batch_outcome = kBatchCanceled;
  print_batch_line(state, "BATCH CANCELED");
}

OutgoingBatch::OutgoingBatch() = default;
OutgoingBatch::OutgoingBatch(OutgoingBatch&&) noexcept = default;
OutgoingBatch& OutgoingBatch::operator=(OutgoingBatch&& other) noexcept {
  // Without this test a self-assignment would abort the batch's own running task.
  if (this != &other) {
    // The reason this operator is written out: the old task is stopped before its handle is
    // overwritten, so it does not go on sending for a batch that is gone.
    item_task.abort();
    source_file = std::move(other.source_file);
    id = std::move(other.id);
    items = std::move(other.items);
    failed = std::move(other.failed);
    item_progress = std::move(other.item_progress);
    prefetch_job = std::move(other.prefetch_job);
    index = other.index;
    item_task = std::move(other.item_task);
    phase = other.phase;
  }
  return *this;
}
// Resetting or replacing the batch therefore stops its stream without a separate call.
OutgoingBatch::~OutgoingBatch() { item_task.abort(); }

}  // namespace qb::files
