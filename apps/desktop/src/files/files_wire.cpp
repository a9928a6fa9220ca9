/*
 * Hands text and binary messages to the peer's data channel; text without a channel is refused
 * with an error.
 */
#include "files/files_wire.h"

#include "base/error.h"
#include "rtc/peer_connection.h"

namespace qb::files {

void send_files_text(const std::shared_ptr<rtc::DataChannel>& channel, std::string_view text) {
  if (!channel) throw Error("파일 채널 연결 중");
  channel->send_text(text);
}

void send_files_bytes(rtc::DataChannel& channel, std::span<const std::uint8_t> bytes) { channel.send(bytes, false); }

}  // namespace qb::files
