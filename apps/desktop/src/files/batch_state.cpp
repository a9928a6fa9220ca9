// The batch part's side of the files-v1 routing: which batch a message belongs to, the busy and
// status rules over the batch part, the user's cancel and resend, and the per-item jobs' ends.
#include "files/batch_state.h"

#include "base/error.h"
#include "base/json_message.h"
#include "files/batch_receiver.h"
#include "files/batch_sender.h"
#include "files/file_sender.h"
#include "files/file_transfer.h"
#include "files/files_wire.h"

namespace qb::files {
namespace {

std::string item_line(std::string_view direction, std::uint64_t index, std::uint64_t count, std::string_view path,
                      std::string_view progress) {
  return std::string(direction) + " " + std::to_string(index + 1) + "/" + std::to_string(count) + " · " +
         std::string(path) + " " + std::string(progress);
}

}  // namespace

// The special members are defined here because the header only declares Job, and destroying or
// replacing the unique_ptr inside a PendingJob needs the complete type.
BatchState::BatchState() = default;
BatchState::BatchState(BatchState&&) noexcept = default;
BatchState& BatchState::operator=(BatchState&&) noexcept = default;
BatchState::~BatchState() = default;

bool batch_present(const BatchState& batch) { return batch.outgoing_batch || batch.incoming_batch; }

// An early re-check kept in outgoing_batch->prefetch_job is not counted, so it does not hold back
// the peer's messages in handle_batch_message.
bool batch_item_job_present(const BatchState& batch) {
  return static_cast<bool>(batch.outgoing_item_job) || static_cast<bool>(batch.incoming_item_job);
}

// Nothing means no batch, false one that still waits for an acceptance, true one past it. A
// waiting outgoing batch decides first; when an accepted outgoing batch and an incoming one are
// both present, the incoming one's destination decides.
std::optional<bool> batch_moves_data(const BatchState& batch) {
  if (!batch_present(batch)) return std::nullopt;
  if (batch.outgoing_batch && batch.outgoing_batch->phase == BatchPhase::WaitingForAccept) return false;
  if (!batch.incoming_batch) return true;
  return batch.incoming_batch->destination.has_value();
}

std::optional<std::string> batch_status_line(const BatchState& batch) {
  if (const auto& out = batch.outgoing_batch) {
    if (out->phase == BatchPhase::WaitingForAccept) {
      return "묶음 " + std::to_string(out->items.size()) + "개 · 상대방의 수락 대기";
    }
    // The access is unchecked, so index must stay below items.size() for as long as an accepted
    // batch is installed.
    const BatchItem& item = out->items[out->index];
    std::string progress;
    if (const auto& p = out->item_progress) {
      progress = transfer_progress_text(p->counter->load(), item.size, p->start_offset, p->start_time);
    }
    return item_line("송신", out->index, out->items.size(), item.path, progress);
  }
  if (const auto& in = batch.incoming_batch) {
    // The order matters: a complete list has a summary but no destination until it is accepted, so
    // testing the destination first would report it as still arriving.
    if (in->offer_summary) return "받을 묶음 · " + in->offer_summary->summary;
    if (!in->destination) return "파일 목록을 받고 있습니다.";
    std::string progress;
    if (const auto& f = in->item_file) progress = transfer_progress_text(f->received, f->size, f->start_offset, f->start_time);
    return item_line("수신", in->index, in->entries.size(), in->entries[in->index].path, progress);
  }
  return batch.batch_outcome;
}

void clear_batch_outcome(BatchState& batch) { batch.batch_outcome.reset(); }

// Null both without an incoming batch and while its list is incomplete or already accepted.
std::shared_ptr<const BatchOfferSummary> batch_offer_summary(const BatchState& batch) {
  return batch.incoming_batch ? batch.incoming_batch->offer_summary : nullptr;
}

Task<> handle_batch_message(const std::string& peer_id, TransferState& state, const ChannelHandle& channel,
                            const std::string& type, const nlohmann::json& message, std::string_view text,
                            const TransferConsole& console) {
  // Copied only while the state holds none; later messages do not replace it.
  if (!state.batch.console) state.batch.console = std::make_shared<const TransferConsole>(console);
  // A message whose id is no batch identifier belongs to no batch and is not answered.
  const std::optional<std::string> id = is_hex32(message_text(message, "id"));
  if (!id) co_return;
  BatchState& batch = state.batch;
  // Pages are routed before the id comparison, since the first page names a batch that is not
  // installed yet and would be dropped below.
  if (type == "batch-list") {
    co_await receive_batch_page(peer_id, state, channel, message, text);
    co_return;
  }
  const bool outgoing = batch.outgoing_batch && batch.outgoing_batch->id == *id;
  const bool incoming = batch.incoming_batch && batch.incoming_batch->id == *id;
  if (!outgoing && !incoming) co_return;
  // Handled ahead of the job check so that a cancel takes effect even while an item job is
  // pending. It ends both directions, whichever id matched.
  if (type == "batch-cancel") {
    cancel_batch(state);
    co_return;
  }
  // Item messages arriving while a re-check or preparation is pending are dropped, not queued.
  if (batch_item_job_present(batch)) co_return;
  if (outgoing) {
    co_await handle_outgoing_batch_message(state, channel, type, message);
  } else {
    co_await handle_incoming_batch_message(state, channel, type, message);
  }
}

// Uses no transfer state: the peer's own id is sent back in a batch-cancel, and an id of another
// length gets no answer.
Task<> handle_batch_id_message(const nlohmann::json& message, const ChannelHandle& channel) {
  const std::string id = message_text(message, "id");
  if (id.size() != 32) co_return;
  std::string text = batch_message_text("batch-cancel", id);
  send_files_text(channel, std::move(text));
}

Task<> cancel_batch_transfer(TransferState& state, const ChannelHandle& channel) {
  const BatchState& batch = state.batch;
  if (!batch_present(batch)) co_return;
  // A copy, because cancel_batch drops the batch that owns the string. Ending the local side first
  // also means that a failing send cannot leave the batch running here.
  const std::string id = batch.outgoing_batch ? batch.outgoing_batch->id : batch.incoming_batch->id;
  cancel_batch(state);
  std::string text = batch_message_text("batch-cancel", id);
  send_files_text(channel, std::move(text));
}

Task<> send_prepared_batch(PreparedBatch batch, TransferState& state, const ChannelHandle& channel) {
  co_await send_batch_list(std::move(batch.items), std::move(batch.clipboard), state, channel);
}

Task<> retry_failed_items(TransferState& state, const ChannelHandle& channel) {
  if (state.batch.retry_items.empty() || transfer_busy(state)) throw Error("다시 보낼 항목이 없습니다.");
  // Copied rather than moved, so handing the items on does not itself empty the list, and a failed
  // page send can be tried again.
  std::vector<BatchItem> items = state.batch.retry_items;
  co_await send_batch_list(std::move(items), std::nullopt, state, channel);
}

Task<> poll_batch_item_preparation(TransferState& state, const ChannelHandle& channel) {
  if (state.batch.outgoing_item_job) co_await poll_outgoing_item(state, channel);
  // Tested after the first await, so it sees the state as the outgoing poll left it.
  if (state.batch.incoming_item_job) co_await poll_incoming_item(state, channel);
}

}  // namespace qb::files
