// RTP packets (RFC 3550) and the VP8 payload descriptor (RFC 7741) as the video reader sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qb::rtc {

// The header fields of one RTP packet and where its payload lies.
struct RtpPacket {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence_number = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::span<const std::uint8_t> payload;  // into the parsed bytes; without CSRCs, extension, padding
};

// Parses an RTP packet (version 2, CSRC list, header extension, padding); nullopt when the bytes
// are not one.
std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> bytes);

// True when `a` is a later RTP timestamp than `b`: their 32-bit difference, read as signed, is
// positive. So 5 is newer than 0xFFFFFFF0, and a step back of less than 2^31 is older.
inline bool rtp_timestamp_newer(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

// The VP8 payload descriptor of one RTP payload.
struct Vp8Descriptor {
  bool start = false;               // S: the packet starts a partition
  bool non_reference = false;       // N
  std::uint8_t partition_index = 0;  // 0 to 7
  std::optional<std::uint16_t> picture_id;  // 7 or 15 bits
  bool picture_id_15_bits = false;
  std::optional<std::uint8_t> tl0_pic_idx;
  std::optional<std::uint8_t> temporal_layer;  // TID, 0 to 3
  bool layer_sync = false;                     // Y (with TID or KEYIDX)
  std::optional<std::uint8_t> key_index;       // KEYIDX, 0 to 31
  std::size_t payload_offset = 0;  // the VP8 data is payload[payload_offset ..]
};

// Parses the descriptor at the start of `payload`; nullopt when it is cut short or when no VP8
// data follows it.
std::optional<Vp8Descriptor> parse_vp8_descriptor(std::span<const std::uint8_t> payload);

}  // namespace qb::rtc
