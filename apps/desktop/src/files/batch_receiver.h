// The receiving side of a batch: the manifest pages, checked strictly and against the limits as
// they arrive and by the manifest rules once complete; the user's acceptance into a folder; and
// the items, each prepared on disk by a blocking job, filled with the sender's bytes, verified,
// moved into place and answered with batch-result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/runtime.h"
#include "files/batch_state.h"
#include "files/files_routing.h"

namespace qb::files {

// One "batch-list" page from `peer_id` (its id already checked): refused with batch-cancel while
// this side sends a batch or another list is collected, complete or accepted; otherwise read from
// `text` and appended. The last page is checked as a whole manifest and offered to the user with
// "BATCH {peer} {n} {bytes}" and the entry lines.
Task<> receive_batch_page(const std::string& peer_id, TransferState& state, const ChannelHandle& channel,
                          const nlohmann::json& message, std::string_view text);

// The receiver's messages of a batch whose id is the incoming one: batch-item, batch-finish and
// batch-error. Other types are ignored.
Task<> handle_incoming_batch_message(TransferState& state, const ChannelHandle& channel, std::string_view type,
                                     const nlohmann::json& message);

// Once the receiver's preparation job has ended (before that nothing changes), asks for the item's data (batch-go with the resume
// offset) or answers its result; "받기 취소" when the batch ended meanwhile.
Task<> poll_incoming_item(TransferState& state, const ChannelHandle& channel);

// Sends the current item's result, counts a failure and moves to the next item; after the last
// one the batch ends with its outcome and "BATCH RECEIVED {n} {failed}".
Task<> send_batch_result(TransferState& state, const ChannelHandle& channel, bool ok);

}  // namespace qb::files
