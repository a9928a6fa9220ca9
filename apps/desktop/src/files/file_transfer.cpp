/*
 * Carries file transfers with a peer over a channel, with one TransferState holding everything
 * between calls. Incoming messages enter at handle_files_message: text drives the offer, accept,
 * finish and saved steps or goes to the batch code, and binary data goes to the batch or the file
 * being received. Slow file preparation runs as a job in prepare_job, started by
 * receive_offered_file or start_outgoing_transfer. The owner must then call
 * await_transfer_preparation, which takes the finished result and sends the offer, the accept or
 * the batch.
 */
#include "files/file_transfer.h"

#include <utility>

#include "base/error.h"
#include "base/utf8_path.h"
#include "base/wide_string.h"
#include "files/file_sender.h"
#include "files/files_protocol.h"
#include "files/files_routing.h"
#include "files/files_wire.h"

namespace qb::files {
namespace {

void print(const std::function<void(std::string_view)>& out, std::string_view line) {
  if (out) out(line);
}

// A missing, false or non-boolean "ack" counts as no acknowledgement.
bool is_ack(const nlohmann::json& m) {
  auto it = m.find("ack");
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

void on_binary(TransferState& state, std::span<const std::uint8_t> bytes) {
  if (batch_present(state.batch)) {
    handle_batch_chunk(state, bytes);
    return;
  }
  // Data without an open file is dropped quietly, since chunks may still be on their way after a
  // cancel.
  if (!state.incoming_file) return;
  IncomingFile& file = *state.incoming_file;
  // Checked before anything is appended: with size 100 and 90 received, a chunk of 10 passes and
  // one of 11 throws.
  if (bytes.size() > kChunkSize || file.received + bytes.size() > file.size) throw Error("전송 크기 오류");
  file.append(bytes);
}

void on_offer(TransferState& state, const std::string& peer_id, const nlohmann::json& m, const TransferConsole& console) {
  // The first offer stands until it is taken or dropped, so a later one cannot change what the
  // user was asked about.
  if (state.incoming_offer || state.incoming_file) return;
  auto offer = std::make_shared<IncomingOffer>();
  offer->size = read_offer_size(m);
  offer->name = clean_offer_name(m);
  print(console.print_line, "FILE " + peer_id + " " + offer->name + " (" + std::to_string(offer->size) +
                                " bytes). 저장: receive " + peer_id + " 저장경로 / 거절: cancel " + peer_id);
  clear_batch_outcome(state.batch);
  offer->sha256 = read_offer_digest(m);
  // Stored last, so a throw while the message is read leaves no offer to receive.
  state.incoming_offer = std::move(offer);
}

Task<> on_accept(TransferState& state, const ChannelHandle& channel, const nlohmann::json& m,
                 const TransferConsole& console) {
  if (!state.prepared_file) co_return;
  PreparedFile file = std::move(*state.prepared_file);
  // A moved-from optional still holds a value, so without the reset a second accept would send
  // again. The offer is used up even when the offset below is refused.
  state.prepared_file.reset();
  const std::uint64_t offset = read_accept_offset(m);
  // An offset equal to the size is allowed and leaves nothing to send: for 100 bytes, 100 passes
  // and 101 throws.
  if (offset > file.size) throw Error("이어받기 위치 오류");
  state.send_progress = SendProgress{file.size, offset, Clock::now()};
  // Counting starts at the offset, not at 0: a file of 1000 bytes resumed at 400 begins with 400
  // done.
  state.progress = std::make_shared<std::atomic<std::uint64_t>>(offset);
  SendCells cells{state.progress, state.input_window, state.paused, state.pacer};
  const auto executor = co_await asio::this_coro::executor;
  state.send_task = spawn_task(executor, run_file_send_task(channel, std::move(cells), std::move(file.file), file.size,
                                                            offset, console.print_error));
}

Task<> on_finish(TransferState& state, const ChannelHandle& channel, const TransferConsole& console) {
  if (!state.incoming_file) co_return;
  IncomingFile file = std::move(*state.incoming_file);
  // Emptied before the file is finished, so a repeated finish is ignored and a failure leaves no
  // half-finished entry in the state.
  state.incoming_file.reset();
  finish_incoming_file(std::move(file));
  // The file is already finished here, so a channel that fails to carry the message does not turn
  // the result into an error.
  try {
    send_files_text(channel, kSavedMessage);
  } catch (const Error&) {
  }
  state.status_text = "파일을 저장했습니다.";
  print(console.print_line, "파일 저장 완료");
}

Task<> on_control(TransferState& state, const std::string& peer_id, const ChannelHandle& channel, const FilesText& m,
                  const TransferConsole& console) {
  if (m.type == "offer") {
    on_offer(state, peer_id, m.value, console);
  } else if (m.type == "accept") {
    co_await on_accept(state, channel, m.value, console);
  } else if (m.type == "finish") {
    co_await on_finish(state, channel, console);
  } else if (m.type == "saved") {
    // Counts only after a send was started; otherwise the message is ignored.
    if (!state.send_task) co_return;
    state.send_progress.reset();
    state.status_text = "상대방이 파일을 저장했습니다.";
  } else if (m.type == "cancel") {
    // No cancel goes back, so two peers cannot keep cancelling each other.
    renew_keeping_batch(state);
    state.status_text = "파일 전송이 취소되었습니다.";
    print(console.print_line, "파일 전송 취소");
  }
}

Task<> on_text(TransferState& state, const std::string& peer_id, const ChannelHandle& channel, std::string_view text,
               const TransferConsole& console) {
  const FilesText m = read_files_text(text);
  if (m.type == "batch-cap") {
    state.batch_capable = true;
    // Only an announcement is answered, never an acknowledgement, or the two sides would reply to
    // each other without end.
    if (!is_ack(m.value)) send_files_text(channel, kBatchCapAckMessage);
    co_return;
  }
  if (m.type.starts_with("batch-")) {
    // A new batch that arrives during a single transfer is answered from its message alone; the
    // state is not passed on, so the running transfer stays untouched.
    if (m.type == "batch-list" && !batch_present(state.batch) && transfer_busy(state)) {
      co_await handle_batch_id_message(m.value, channel);
    } else {
      co_await handle_batch_message(peer_id, state, channel, m.type, m.value, text, console);
    }
    co_return;
  }
  if (batch_present(state.batch)) {
    // An offer gets a cancel so that the peer does not wait for an answer; other single-file
    // messages are dropped while a batch is present.
    if (m.type == "offer") send_files_text(channel, kCancelMessage);
    co_return;
  }
  // on_offer looks only at a waiting offer and an open file, so a running preparation has to be
  // caught here.
  if (m.type == "offer" && preparation_running(state)) {
    send_files_text(channel, kCancelMessage);
    co_return;
  }
  // Batch messages have left by now, so this limit binds only the single-file ones; a text of
  // exactly kMaxControlText bytes is refused.
  if (text.size() >= kMaxControlText) throw Error("파일 메시지가 너무 큽니다.");
  co_await on_control(state, peer_id, channel, m, console);
}

// The UTF-8 file name of `path`, or nothing when it is not valid Unicode.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
  // A conversion that throws and one that yields invalid UTF-8 both end as nothing.
  try {
    std::string name = path_to_utf8(path.filename());
    if (is_valid_utf8(name)) return name;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void offer_prepared(TransferState& state, const ChannelHandle& channel, PreparedOffer& offer) {
  const std::optional<std::string> name = utf8_file_name(offer.file.path);
  if (!name) throw Error("파일 이름 오류");
  // Sent before the file is stored: if sending throws, no prepared file remains and a later accept
  // is ignored.
  send_files_text(channel, offer_message(*name, offer.file.size, offer.sha256));
  clear_batch_outcome(state.batch);
  state.prepared_file = std::move(offer.file);
}

void accept_prepared(TransferState& state, const ChannelHandle& channel, IncomingFile& file) {
  // If this throws, incoming_file keeps what it had. Otherwise the file is stored with no
  // suspension in between, ready for the first chunk.
  send_files_text(channel, accept_message(file.start_offset));
  state.incoming_file.reset();
  state.incoming_file = std::move(file);
}

}  // namespace

Task<> handle_files_message(TransferState& state, const std::string& peer_id, const ChannelHandle& channel,
                            bool is_text, std::span<const std::uint8_t> message, const TransferConsole& console) {
  if (!is_text) {
    on_binary(state, message);
    co_return;
  }
  const std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
  co_await on_text(state, peer_id, channel, text, console);
}

void receive_offered_file(TransferState& state, const std::filesystem::path& target, const TransferConsole& console) {
  // Tested before the offer is taken, so a refusal here leaves it waiting for another try.
  if (preparation_running(state)) throw Error("파일 준비 중입니다.");
  std::shared_ptr<const IncomingOffer> offer = std::move(state.incoming_offer);
  state.incoming_offer.reset();
  if (!offer) throw Error("수신 요청이 없습니다.");
  // The job holds its own copy of the path and a share of the offer, so it never reads the state
  // from its thread. Its result becomes the accept message in await_transfer_preparation.
  state.prepare_job = spawn_transfer_task(
      [target, offer](const std::atomic<bool>& cancel) -> PreparedTransfer {
        return PreparedIncoming{prepare_incoming_file(target, offer->size, offer->sha256, cancel)};
      },
      console.wake);
}

Task<> cancel_file_transfer(TransferState& state, const ChannelHandle& channel) {
  if (batch_present(state.batch)) {
    co_await cancel_batch_transfer(state, channel);
    co_return;
  }
  // The local side is reset before the message is sent, so it is cancelled even when the channel
  // fails.
  renew_keeping_batch(state);
  state.status_text = "파일 전송을 취소했습니다.";
  send_files_text(channel, kCancelMessage);
}

Task<> await_transfer_preparation(TransferState& state, const ChannelHandle& channel) {
  // Does not wait for a running job: until it has finished, this part is skipped and a later call
  // picks the result up.
  if (state.prepare_job && state.prepare_job->finished()) {
    TransferJob job = std::move(*state.prepare_job);
    // Cleared before take(), so if that throws, the failed job is already gone from the state.
    state.prepare_job.reset();
    std::optional<PreparedTransfer> result = job.take();
    if (auto* offer = std::get_if<PreparedOffer>(&*result)) {
      offer_prepared(state, channel, *offer);
    } else if (auto* incoming = std::get_if<PreparedIncoming>(&*result)) {
      accept_prepared(state, channel, incoming->file);
    } else {
      // The task is made before it is awaited: GCC 12 mishandles a by-value argument built inside
      // the co_await expression.
      Task<> listed = send_prepared_batch(std::move(std::get<PreparedBatch>(*result)), state, channel);
      co_await std::move(listed);
    }
  }
  co_await poll_batch_item_preparation(state, channel);
}

void renew_keeping_batch(TransferState& state) {
  if (state.incoming_file) state.incoming_file->partial_path.reset();
  // The batch and the peer's batch capability are set aside before the swap, because they must
  // outlive the single transfer.
  BatchState batch = std::move(state.batch);
  const bool batch_capable = state.batch_capable;
  TransferState fresh = new_transfer_state();
  std::swap(state, fresh);
  // After the swap `fresh` holds the old state, so this drops the old transfer and not the new
  // one.
  drop_transfer_part(fresh);
  state.batch = std::move(batch);
  state.batch_capable = batch_capable;
}

void start_outgoing_transfer(TransferState& state, std::vector<std::filesystem::path> paths,
                             std::optional<nlohmann::json> clipboard, const TransferConsole& console) {
  if (transfer_busy(state)) throw Error("다른 전송이 진행 중입니다.");
  // The capability is copied now; a batch-cap message that arrives while the job runs does not
  // change its input.
  PickerInput input{std::move(paths), std::move(clipboard), state.batch_capable};
  state.prepare_job = spawn_transfer_task(
      [input = std::move(input)](const std::atomic<bool>& cancel) { return pick_send_items_blocking(input, cancel); },
      console.wake);
}

}  // namespace qb::files
