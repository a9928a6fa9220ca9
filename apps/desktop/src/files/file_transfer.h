// The single-file protocol engine on files-v1, run on the session task against one peer's
// TransferState: every message of the channel, the user's receive and cancel, and the results of
// the blocking preparation jobs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Where the engine reports to its session: console lines on standard output and error, and the
// wake-up of the session's file-preparation source when a blocking job has left its result.
struct TransferConsole {
  std::function<void(std::string_view)> print_line;
  std::function<void(std::string_view)> print_error;
  std::function<void()> wake;
};

// One message that arrived on files-v1, in arrival order; errors are the session's to report.
Task<> handle_files_message(TransferState& state, const std::string& peer_id, const ChannelHandle& channel,
                            bool is_text, std::span<const std::uint8_t> message, const TransferConsole& console);

// The user's "receive" of the waiting offer into `target` (the full path of the file to create).
void receive_offered_file(TransferState& state, const std::filesystem::path& target, const TransferConsole& console);

// The user's "cancel".
Task<> cancel_file_transfer(TransferState& state, const ChannelHandle& channel);

// Acts on a finished preparation job ("offer", "accept" or the batch list), then on the batch
// item jobs.
Task<> await_transfer_preparation(TransferState& state, const ChannelHandle& channel);

// Ends a single-file transfer keeping the batch part: an incoming file forgets its partial path
// first, so its temporary file is deleted rather than kept for a resume.
void renew_keeping_batch(TransferState& state);

// Starts the picker job of a send: "다른 전송이 진행 중입니다." while another transfer with the
// peer is pending. `clipboard` is the file clipboard's value (it forces a batch).
void start_outgoing_transfer(TransferState& state, std::vector<std::filesystem::path> paths,
                             std::optional<nlohmann::json> clipboard, const TransferConsole& console);

// The picker job (blocking): one regular file becomes an offer with its SHA-256, anything else a
// checked batch.
struct PickerInput {
  std::vector<std::filesystem::path> paths;
  std::optional<nlohmann::json> clipboard;
  bool batch_capable = false;
};
PreparedTransfer pick_send_items_blocking(const PickerInput& input, const std::atomic<bool>& cancel);

// The status line of the peer's transfer for the window and the snapshot.
std::string batch_status_text(const TransferState& state, Clock::time_point now = Clock::now());

}  // namespace qb::files
