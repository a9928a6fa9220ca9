// What the operator's video reader hands to the viewer thread: reassembled VP8 frames and the
// counters the two share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace qb::rtc {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// One complete VP8 frame on its way to the viewer thread.
struct ReceivedFrame {
  SharedBytes data;                // the VP8 payloads of its packets, descriptors removed
  std::uint32_t rtp_timestamp = 0;  // 90 kHz
  std::uint32_t ssrc = 0;
  bool lost = false;  // packets were dropped before this frame
};

// Shared by the video reader, the viewer thread and the session tick; all zero at creation.
struct VideoCounters {
  std::atomic<std::uint64_t> packets{0};
  std::atomic<std::uint64_t> lost_packets{0};
  std::atomic<std::uint64_t> decoded_frames{0};
  std::atomic<std::uint64_t> payload_bytes{0};
  std::atomic<std::uint64_t> max_decode_us{0};
  std::atomic<std::uint64_t> max_backlog{0};
  // The viewer thread's id while it waits for a frame, 0 otherwise: the reader wakes it.
  std::atomic<std::uint32_t> viewer_thread{0};
};

}  // namespace qb::rtc
