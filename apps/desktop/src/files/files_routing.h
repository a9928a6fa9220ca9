// Where the single-file engine hands over to the batch protocol: the batch sender and receiver
// provide these over the TransferState's batch part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "files/transfer_state.h"

namespace qb::rtc {
class DataChannel;
}

namespace qb::files {

using ChannelHandle = std::shared_ptr<rtc::DataChannel>;

// True while an outgoing or an incoming batch exists.
bool batch_present(const BatchState& batch);
// True while a per-item job exists (the sender's re-check or the receiver's item preparation).
bool batch_item_job_present(const BatchState& batch);
// The batch's share of `transfer_or_paste_busy`: nullopt without a batch; false while this side's
// list waits for the peer's acceptance, or an incoming batch has no destination yet; else true.
std::optional<bool> batch_moves_data(const BatchState& batch);
// The batch lines of the status text (outgoing, incoming, then the last outcome), or nullopt.
std::optional<std::string> batch_status_line(const BatchState& batch);
// A single-file offer, sent or received, clears the last batch outcome.
void clear_batch_outcome(BatchState& batch);
// The offer summary of an incoming batch that waits for the user, or null.
std::shared_ptr<const BatchOfferSummary> batch_offer_summary(const BatchState& batch);

// Every "batch-" message of files-v1 but "batch-cap", in arrival order.
// `text` is the message as it arrived (a page's entries are read from it strictly).
Task<> handle_batch_message(const std::string& peer_id, TransferState& state, const ChannelHandle& channel,
                            const std::string& type, const nlohmann::json& message, std::string_view text,
                            const TransferConsole& console);
// A binary message while a batch is present: goes to the incoming item or is dropped.
void handle_batch_chunk(TransferState& state, std::span<const std::uint8_t> bytes);
// Refuses a batch list: sends "batch-cancel" for its id when it has a valid one.
Task<> handle_batch_id_message(const nlohmann::json& message, const ChannelHandle& channel);
// The user's cancel while a batch is present: ends the batch and tells the peer.
Task<> cancel_batch_transfer(TransferState& state, const ChannelHandle& channel);
// Sends the pages of the batch a picker job prepared and installs the outgoing batch.
Task<> send_prepared_batch(PreparedBatch batch, TransferState& state, const ChannelHandle& channel);
// The user's "retry": refused with "다시 보낼 항목이 없습니다." when no failed items are kept or any
// transfer with the peer is busy, else the failed items go out again as a new batch.
Task<> retry_failed_items(TransferState& state, const ChannelHandle& channel);
// Acts on finished per-item jobs of either side.
Task<> poll_batch_item_preparation(TransferState& state, const ChannelHandle& channel);
// The user's acceptance of an incoming batch into `folder`; `summary` is the one the user saw.
Task<> accept_incoming_batch(TransferState& state, const std::filesystem::path& folder,
                             std::shared_ptr<const BatchOfferSummary> summary, const ChannelHandle& channel);

}  // namespace qb::files
