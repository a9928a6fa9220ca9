// Builders of synthetic RTP and RTCP packets for the transport's tests and benchmark.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qb::rtc::testing {

inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v);
}

// An RTP packet with a plain 12-byte header.
inline std::vector<std::uint8_t> rtp(std::uint16_t seq, std::uint32_t ts, bool marker,
                                     const std::vector<std::uint8_t>& payload, std::uint32_t ssrc = 0x1234,
                                     std::uint8_t payload_type = 96) {
  std::vector<std::uint8_t> out{0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | payload_type)};
  put16(out, seq);
  put32(out, ts);
  put32(out, ssrc);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A VP8 payload: a descriptor (S bit, partition 0, 15-bit picture ID when `picture_id` >= 0)
// followed by `data`.
inline std::vector<std::uint8_t> vp8(bool start, const std::vector<std::uint8_t>& data, int picture_id = -1) {
  std::vector<std::uint8_t> out;
  if (picture_id >= 0) {
    out = {static_cast<std::uint8_t>(0x80 | (start ? 0x10 : 0)), 0x80,
           static_cast<std::uint8_t>(0x80 | ((picture_id >> 8) & 0x7F)), static_cast<std::uint8_t>(picture_id)};
  } else {
    out = {static_cast<std::uint8_t>(start ? 0x10 : 0)};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// One RTCP report block.
struct Block {
  std::uint32_t ssrc = 0x1234;
  std::uint8_t fraction = 0;
  std::uint32_t jitter = 0;
};

inline void put_header(std::vector<std::uint8_t>& out, std::uint8_t count, std::uint8_t type, std::size_t words) {
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  out.push_back(type);
  put16(out, static_cast<std::uint32_t>(words - 1));
}

inline void put_block(std::vector<std::uint8_t>& out, const Block& b) {
  put32(out, b.ssrc);
  out.push_back(b.fraction);
  out.insert(out.end(), {0, 0, 7});  // cumulative lost
  put32(out, 0x10000 + 500);         // extended highest sequence
  put32(out, b.jitter);
  put32(out, 0xAABBCCDD);  // last sender report
  put32(out, 0x00010000);  // delay: one second
}

// A receiver report with the given blocks, appended to `out`.
inline void receiver_report(std::vector<std::uint8_t>& out, std::initializer_list<Block> blocks,
                            std::uint32_t sender = 0x5555) {
  put_header(out, static_cast<std::uint8_t>(blocks.size()), 201, 2 + 6 * blocks.size());
  put32(out, sender);
  for (const Block& b : blocks) put_block(out, b);
}

inline void sender_report(std::vector<std::uint8_t>& out, std::initializer_list<Block> blocks) {
  put_header(out, static_cast<std::uint8_t>(blocks.size()), 200, 7 + 6 * blocks.size());
  put32(out, 0x6666);
  for (int i = 0; i < 5; ++i) put32(out, 0x01020304);  // NTP time, RTP time, counts
  for (const Block& b : blocks) put_block(out, b);
}

inline void picture_loss(std::vector<std::uint8_t>& out, std::uint32_t media = 0x1234) {
  put_header(out, 1, 206, 3);
  put32(out, 0x5555);
  put32(out, media);
}

inline void full_intra(std::vector<std::uint8_t>& out, std::uint32_t media = 0x1234, std::uint8_t seq = 1) {
  put_header(out, 4, 206, 5);
  put32(out, 0x5555);
  put32(out, 0);
  put32(out, media);
  out.insert(out.end(), {seq, 0, 0, 0});
}

// A generic NACK for one sequence number (RTPFB, FMT 1).
inline void nack(std::vector<std::uint8_t>& out) {
  put_header(out, 1, 205, 4);
  put32(out, 0x5555);
  put32(out, 0x1234);
  put16(out, 100);
  put16(out, 0);
}

}  // namespace qb::rtc::testing
