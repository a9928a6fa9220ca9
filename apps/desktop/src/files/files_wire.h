// Sending on a peer's files-v1 channel.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qb::rtc {
class DataChannel;
}

namespace qb::files {

// Queues one text message on the channel (the stack copies it); throws the channel's refusal.
void send_files_text(const std::shared_ptr<rtc::DataChannel>& channel, std::string_view text);
// Queues one binary message on the channel; throws the channel's refusal.
void send_files_bytes(rtc::DataChannel& channel, std::span<const std::uint8_t> bytes);

}  // namespace qb::files
