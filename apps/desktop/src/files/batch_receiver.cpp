/*
 * Collects a peer's batch list, offers it to the user and then receives its items one after
 * another. Everything lives in state.batch.incoming_batch: pages fill its entries, the last page
 * sets offer_summary, and acceptance replaces that with a destination, which opens the way for
 * item messages. For each item a blocking job prepares the disk, poll_incoming_item answers with
 * batch-go, chunks are appended, and batch-finish completes the file. send_batch_result is the one
 * place that advances the index and ends the batch, so references into the batch must not be used
 * after it.
 */
#include "files/batch_receiver.h"

#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/json_message.h"
#include "files/batch_pages.h"
#include "files/batch_sender.h"
#include "files/file_sender.h"
#include "files/files_wire.h"

namespace qb::files {
namespace {

std::string summary_text(std::uint64_t entries, std::uint64_t bytes) {
  return std::to_string(entries) + "개 항목 · 총 " + std::to_string(bytes) + "바이트";
}

std::string joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += separator;
    out += line;
  }
  return out;
}

// The item's failure as the receiver's console reports it; the result then goes to the sender.
Task<> fail_item(TransferState& state, const ChannelHandle& channel, std::string_view error) {
  const IncomingBatch& batch = *state.batch.incoming_batch;
  // Printed before the result is sent, because sending it advances the index and may destroy the
  // batch.
  print_batch_error(state, "묶음 항목 실패 · " + batch.entries[batch.index].path + " · " + std::string(error));
  co_await send_batch_result(state, channel, false);
}

Task<> on_batch_item(TransferState& state, const ChannelHandle&, const nlohmann::json& message) {
  IncomingBatch& batch = *state.batch.incoming_batch;
  // A repeated announcement while the item's file is already open is ignored.
  if (batch.item_file) co_return;
  // Entry and folder are copied because the job runs on another thread and may outlast the batch.
  const Entry entry = batch.entries[batch.index];
  const std::filesystem::path destination = *batch.destination;
  // Optional because a folder is announced without a hash.
  const std::optional<std::string> hash = lowercase_hex64(is_hex64(message_text(message, "hash")));
  std::function<PreparedItem(const std::atomic<bool>&)> job = [destination, entry, hash](const std::atomic<bool>& cancel) {
    return PreparedItem{prepare_receive_blocking(destination, entry.path, entry.directory, entry.size, hash, cancel)};
  };
  state.batch.incoming_item_job = spawn_item_job<PreparedItem>(state, std::move(job));
  co_return;
}

Task<> on_batch_finish(TransferState& state, const ChannelHandle& channel, const nlohmann::json&) {
  IncomingBatch& batch = *state.batch.incoming_batch;
  if (!batch.item_file) co_return;
  IncomingFile file = std::move(*batch.item_file);
  // A moved-from optional still holds a value, so both members are reset explicitly; from here on,
  // late chunks find no open item and are dropped.
  batch.item_file.reset();
  std::optional<std::string> error = std::move(batch.item_error);
  batch.item_error.reset();
  // An error kept from an earlier chunk wins: the file is then not finished at all, and that first
  // error is what gets reported.
  if (!error) {
    try {
      finish_incoming_file(std::move(file));
    } catch (const Error& e) {
      // Carried out of the handler as text because co_await is not allowed inside a catch block. A
      // failed finish costs this one item, not the batch.
      error = e.message();
    }
  }
  if (error) {
    co_await fail_item(state, channel, *error);
  } else {
    co_await send_batch_result(state, channel, true);
  }
}

Task<> on_batch_error(TransferState& state, const ChannelHandle& channel, const nlohmann::json&) {
  co_await fail_item(state, channel, "원본을 읽을 수 없습니다.");
}

using IncomingHandler = Task<> (*)(TransferState&, const ChannelHandle&, const nlohmann::json&);
struct IncomingRoute {
  std::string_view type;
  IncomingHandler handler;
};
constexpr IncomingRoute kIncomingRoutes[] = {
    {"batch-item", on_batch_item},
    {"batch-finish", on_batch_finish},
    {"batch-error", on_batch_error},
};

}  // namespace

Task<> receive_batch_page(const std::string& peer_id, TransferState& state, const ChannelHandle& channel,
                          const nlohmann::json& message, std::string_view text) {
  BatchState& batch = state.batch;
  const std::string id = message_text(message, "id");
  // Further pages are welcome just while the same id is still being collected. Once the list is
  // complete (offer_summary) or accepted (destination), even its own id is refused.
  const bool refused = batch.outgoing_batch ||
                       (batch.incoming_batch && (batch.incoming_batch->id != id || batch.incoming_batch->offer_summary ||
                                                 batch.incoming_batch->destination));
  if (refused) {
    // The cancel names the refused id, so the batch already held here is left as it is.
    std::string refusal = batch_message_text("batch-cancel", id);
    send_files_text(channel, std::move(refusal));
    co_return;
  }
  if (!batch.incoming_batch) batch.incoming_batch.emplace().id = id;
  IncomingBatch& incoming = *batch.incoming_batch;

  BatchPage page = decode_batch_page(text);
  // Pages must join without gap or overlap: after one page of six entries the next must say start
  // 6. An absent start compares unequal, so it is not dereferenced below. Exactly 4096 entries
  // still pass.
  if (page.start != incoming.entries.size() || page.items.empty() ||
      *page.start + page.items.size() > kMaxBatchEntries) {
    throw Error("파일 목록 순서 또는 개수 오류");
  }
  // Counted before the entries are moved out of the page, and summed across pages, so an oversized
  // list is stopped before its last page arrives.
  for (const Entry& entry : page.items) incoming.path_bytes += entry.path.size();
  if (incoming.path_bytes > kMaxBatchPathBytes) throw Error("파일 목록이 너무 큽니다.");
  incoming.entries.insert(incoming.entries.end(), std::make_move_iterator(page.items.begin()),
                          std::make_move_iterator(page.items.end()));
  if (!page.last) co_return;

  // The rules that need the whole list, such as duplicate names, can run just now; sizes are
  // summed only after they pass.
  validate_batch_manifest(incoming.entries);
  std::uint64_t bytes = 0;
  for (const Entry& entry : incoming.entries) bytes += entry.size;
  const std::vector<std::string> lines = format_batch_entries(incoming.entries);
  auto summary = std::make_shared<BatchOfferSummary>();
  summary->summary = summary_text(incoming.entries.size(), bytes);
  summary->list = joined(lines, "\r\n");
  // Marks the list as complete. The pointer also serves as the token that accept_incoming_batch
  // compares.
  incoming.offer_summary = summary;
  print_batch_line(state, "BATCH " + peer_id + " " + std::to_string(incoming.entries.size()) + " " + std::to_string(bytes));
  print_batch_line(state, summary->list);
}

Task<> accept_incoming_batch(TransferState& state, const std::filesystem::path& folder,
                             std::shared_ptr<const BatchOfferSummary> summary, const ChannelHandle& channel) {
  if (!state.batch.incoming_batch) throw Error("묶음 요청이 종료되었습니다.");
  IncomingBatch& batch = *state.batch.incoming_batch;
  // Compares the pointer, not the text, so a newer offer with an identical list does not count as
  // the one the user saw. After an acceptance the summary is null and a second one fails here too.
  if (!batch.offer_summary || batch.offer_summary != summary) {
    throw Error("묶음 요청이 변경되었습니다. 목록을 다시 확인하세요.");
  }
  const std::optional<FileInfo> info = query_entry(folder);
  if (!info) throw Error(std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (info->kind != FileKind::directory || info->reparse_point) throw Error("일반 저장 폴더를 선택하세요.");
  // If the send throws, no destination is set yet and the offer stays open.
  std::string text = batch_message_text("batch-accept", batch.id);
  send_files_text(channel, std::move(text));
  // The send may have let other work run: the batch must still be the one that was accepted.
  if (!state.batch.incoming_batch || state.batch.incoming_batch->offer_summary != summary) co_return;
  state.batch.incoming_batch->destination = folder;
  state.batch.incoming_batch->offer_summary.reset();
}

Task<> handle_incoming_batch_message(TransferState& state, const ChannelHandle& channel, std::string_view type,
                                     const nlohmann::json& message) {
  // The caller must make sure that an incoming batch exists.
  const IncomingBatch& batch = *state.batch.incoming_batch;
  // Item messages count just after acceptance and for the current index; late ones for an item
  // already answered are dropped.
  if (!batch.destination || message_count(message, "i") != batch.index) co_return;
  for (const IncomingRoute& route : kIncomingRoutes) {
    if (route.type == type) co_await route.handler(state, channel, message);
  }
}

void handle_batch_chunk(TransferState& state, std::span<const std::uint8_t> bytes) {
  if (!state.batch.incoming_batch) return;
  IncomingBatch& batch = *state.batch.incoming_batch;
  // Once a chunk has failed, the rest of the item's data is discarded; the error waits for
  // batch-finish to report it.
  if (!batch.item_file || batch.item_error) return;
  IncomingFile& file = *batch.item_file;
  // With a size of 100 and 90 bytes received, a chunk of 10 fits and one of 11 is an error.
  // Nothing of the offending chunk is written.
  if (bytes.size() > kChunkSize || file.received + bytes.size() > file.size) {
    batch.item_error = "전송 크기 오류";
    return;
  }
  try {
    file.append(bytes);
  } catch (const Error& e) {
    batch.item_error = e.message();
  }
}

Task<> poll_incoming_item(TransferState& state, const ChannelHandle& channel) {
  if (!state.batch.incoming_item_job.job->finished()) co_return;
  std::optional<PreparedItem> prepared;
  try {
    prepared = state.batch.incoming_item_job.job->take();
  } catch (const Error&) {
    // Only the count of failures reaches the outcome; the text stays here.
  }
  // Cleared before anything is sent or thrown, so the ended job is not collected again.
  state.batch.incoming_item_job = ItemJob();
  // No file to fill means the item is already decided: success when the job returned a value,
  // failure when it threw.
  if (!prepared || !prepared->file) {
    if (!state.batch.incoming_batch) co_return;
    co_await send_batch_result(state, channel, prepared.has_value());
    co_return;
  }
  if (!state.batch.incoming_batch) throw Error("받기 취소");
  IncomingBatch& batch = *state.batch.incoming_batch;
  const std::uint64_t offset = prepared->file->start_offset;
  // The file is in place before batch-go leaves, so the data it asks for finds an open item. The
  // offset was read first because this line moves the file away.
  batch.item_file = std::move(prepared->file);
  std::string go = batch_message_text("batch-go", batch.id, batch.index, {{"offset", offset}});
  send_files_text(channel, std::move(go));
}

Task<> send_batch_result(TransferState& state, const ChannelHandle& channel, bool ok) {
  IncomingBatch& batch = *state.batch.incoming_batch;
  std::string result = batch_message_text("batch-result", batch.id, batch.index, {{"ok", ok}});
  // Sent with the current index before anything is counted; a send that throws leaves the batch
  // unchanged.
  send_files_text(channel, std::move(result));
  if (!ok) ++batch.failed;
  batch.item_file.reset();
  batch.item_error.reset();
  ++batch.index;
  if (batch.index < batch.entries.size()) co_return;
  // Copied out because the reset below destroys the batch. With 5 entries and 2 failures the
  // outcome reports 3 and 2.
  const std::uint64_t total = batch.entries.size();
  const std::uint64_t failed = batch.failed;
  state.batch.batch_outcome = batch_outcome_text(total - failed, failed);
  state.batch.incoming_batch.reset();
  print_batch_line(state, "BATCH RECEIVED " + std::to_string(total) + " " + std::to_string(failed));
}

}  // namespace qb::files
