/*
 * Turns received bytes into packet fields in two stages: the RTP parser checks the fixed header
 * and cuts out the payload, and the VP8 parser reads the descriptor at the start of that payload.
 * Both keep no state, move an offset forward that is checked against the size before further bytes
 * are read, and give nullopt instead of a partial result. The payload is a view, so the caller's
 * buffer must outlive the packet.
 */
#include "rtc/rtp_packet.h"

namespace qb::rtc {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<RtpPacket> parse_rtp_packet(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || (bytes[0] >> 6) != 2) return std::nullopt;
  const bool padding = (bytes[0] & 0x20) != 0;
  const bool extension = (bytes[0] & 0x10) != 0;
  // The low four bits count 4-byte CSRC entries: a first byte of 0x92 has two, so the offset
  // becomes 12 + 8 = 20.
  std::size_t offset = 12 + 4 * std::size_t{bytes[0] & 0x0Fu};
  if (offset > bytes.size()) return std::nullopt;
  if (extension) {
    if (offset + 4 > bytes.size()) return std::nullopt;
    // The extension length sits after a 2-byte profile field and counts 32-bit words without its
    // own 4-byte header; a length of 1 moves offset 20 to 28.
    offset += 4 + 4 * std::size_t{be16(bytes.data() + offset + 2)};
    if (offset > bytes.size()) return std::nullopt;
  }
  std::size_t end = bytes.size();
  if (padding) {
    const std::size_t count = bytes.back();
    // The last byte counts itself, so zero is invalid; a count that uses up all remaining bytes is
    // accepted and leaves an empty payload.
    if (count == 0 || count > end - offset) return std::nullopt;
    end -= count;
  }
  RtpPacket packet;
  packet.marker = (bytes[1] & 0x80) != 0;
  packet.payload_type = bytes[1] & 0x7F;
  packet.sequence_number = be16(bytes.data() + 2);
  packet.timestamp = be32(bytes.data() + 4);
  packet.ssrc = be32(bytes.data() + 8);
  packet.payload = bytes.subspan(offset, end - offset);
  return packet;
}

std::optional<Vp8Descriptor> parse_vp8_descriptor(std::span<const std::uint8_t> payload) {
  // The stack's depacketizer refuses payloads shorter than 4 bytes; this reader agrees with it so
  // that the fast assembler and the sample builder never see a packet differently.
  if (payload.size() < 4) return std::nullopt;
  Vp8Descriptor d;
  const std::uint8_t first = payload[0];
  d.non_reference = (first & 0x20) != 0;
  d.start = (first & 0x10) != 0;
  d.partition_index = first & 0x07;
  std::size_t at = 1;
  if (first & 0x80) {
    if (at >= payload.size()) return std::nullopt;
    const std::uint8_t flags = payload[at++];
    const bool has_picture_id = flags & 0x80, has_tl0 = flags & 0x40, has_tid = flags & 0x20,
               has_key = flags & 0x10;
    if (has_picture_id) {
      if (at >= payload.size()) return std::nullopt;
      if (payload[at] & 0x80) {
        if (at + 1 >= payload.size()) return std::nullopt;
        // The top bit only marks the long form and is masked off: bytes 0x81 0x02 give 258.
        d.picture_id = static_cast<std::uint16_t>((payload[at] & 0x7F) << 8 | payload[at + 1]);
        d.picture_id_15_bits = true;
        at += 2;
      } else {
        d.picture_id = payload[at++];
      }
    }
    if (has_tl0) {
      if (at >= payload.size()) return std::nullopt;
      d.tl0_pic_idx = payload[at++];
    }
    // TID, Y and KEYIDX share one byte, which is present when either flag is set and must be
    // consumed once.
    if (has_tid || has_key) {
      if (at >= payload.size()) return std::nullopt;
      const std::uint8_t byte = payload[at++];
      if (has_tid) d.temporal_layer = static_cast<std::uint8_t>(byte >> 6);
      d.layer_sync = (byte & 0x20) != 0;
      if (has_key) d.key_index = byte & 0x1F;
    }
  }
  if (at >= payload.size()) return std::nullopt;  // a descriptor with no frame data after it
  d.payload_offset = at;
  return d;
}

}  // namespace qb::rtc
