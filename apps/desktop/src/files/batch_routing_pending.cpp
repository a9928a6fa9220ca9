// Until batches are carried, no batch ever exists: a peer's batch list is refused, every other
// batch message meets no batch and is dropped, and a retry finds nothing to send.
#include "base/error.h"
#include "files/files_routing.h"
#include "files/files_wire.h"

namespace qb::files {

bool batch_present(const BatchState&) { return false; }
bool batch_item_job_present(const BatchState&) { return false; }
std::optional<bool> batch_moves_data(const BatchState&) { return std::nullopt; }
std::optional<std::string> batch_status_line(const BatchState&) { return std::nullopt; }
void clear_batch_outcome(BatchState&) {}
std::shared_ptr<const BatchOfferSummary> batch_offer_summary(const BatchState&) { return nullptr; }

Task<> handle_batch_message(const std::string&, TransferState&, const ChannelHandle& channel, const std::string& type,
                            const nlohmann::json& message) {
  // The list is the one message that gets an answer, so that the sender is not left waiting for an
  // acceptance.
  if (type == "batch-list") co_await handle_batch_id_message(message, channel);
}

// Data without a batch has nowhere to go and is dropped silently.
void handle_batch_chunk(TransferState&, std::span<const std::uint8_t>) {}

Task<> handle_batch_id_message(const nlohmann::json& message, const ChannelHandle& channel) {
  if (!message.is_object()) co_return;
  auto id = message.find("id");
  // Without a 32-character string there is no id to answer with, so the message is ignored. Just
  // the length is checked, not the digits; the value is echoed as it came.
  if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>().size() != 32) co_return;
  nlohmann::json cancel = nlohmann::json::object();
  cancel["id"] = *id;
  cancel["type"] = "batch-cancel";
  co_await send_files_text(channel, cancel.dump());
}

Task<> cancel_batch_transfer(TransferState&, const ChannelHandle&) { co_return; }

Task<> send_prepared_batch(std::shared_ptr<PreparedBatch>, TransferState&, const ChannelHandle&) {
  throw Error("상대방 앱을 묶음 전송 지원 버전으로 업데이트하세요.");
  // Unreachable, but it makes the function a coroutine: the error is raised inside the task
  // instead of at the plain call. The other throwing functions below do the same.
  co_return;
}

Task<> retry_failed_items(TransferState&, const ChannelHandle&) {
  throw Error("다시 보낼 항목이 없습니다.");
  co_return;
}

// No preparation job exists here, so a poll has nothing to collect.
Task<> poll_batch_item_preparation(TransferState&, const ChannelHandle&) { co_return; }

Task<> accept_incoming_batch(TransferState&, const std::filesystem::path&, std::shared_ptr<const BatchOfferSummary>,
                             const ChannelHandle&) {
  throw Error("수신 요청이 없습니다.");
  co_return;
}

}  // namespace qb::files
