// The bridge's stateless primitives: RTP and RTCP parsing, the VP8 payloader and depacketizer,
// the sample builder. Included by the native and the Windows test executable.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtcstack/test_peer.h"

namespace qb::rtcstack_test {

// Big-endian bytes, for building packets by hand.
struct Bytes {
  // Holds raw bytes, zero bytes included. The tests reach into it to cut a packet short, overwrite
  // one byte or append another packet.
  std::string b;
  // The cast keeps the low eight bits, so the wider writers can pass shifted values without
  // masking. The returned reference lets the calls be chained.
  Bytes& u8(unsigned v) {
    b.push_back(char(v));
    return *this;
  }
  // Bits above the sixteenth fall away in u8: u32(0x01020304) calls u16(0x0102) and then
  // u16(0x01020304), and the second writes just 03 04.
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& u24(unsigned v) { return u8(v >> 16).u16(v); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Bytes& raw(const std::string& s) {
    b += s;
    return *this;
  }
  // The pointer goes stale once b grows or is destroyed, so take it after the last append.
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(b.data()); }
  size_t size() const { return b.size(); }
};

// The report block fields that the tests vary; report_block fills in the rest with constants.
struct Block {
  uint32_t ssrc;
  // Loss since the previous report in 256ths: 13 is about 5 percent.
  uint8_t fraction;
  // Written through u24, so values must stay below 0x1000000.
  uint32_t lost;
  uint32_t jitter;
};

// Appends 24 bytes, the six words per block that both report builders count in their length
// fields. The extended sequence number is one wrap of the 16-bit counter plus 77, and the delay of
// 65536 is one second, in units of 1/65536 s.
inline Bytes& report_block(Bytes& out, const Block& k) {
  return out.u32(k.ssrc).u8(k.fraction).u24(k.lost).u32(0x10000 + 77).u32(k.jitter).u32(0xA1B2C3D4).u32(65536);
}

inline Bytes receiver_report(uint32_t sender, const std::vector<Block>& blocks) {
  Bytes b;
  // 0x80 is version 2 and the block count shares its low five bits, so at most 31 blocks fit. The
  // length field counts 32-bit words without the header word: two blocks give 1 + 12 = 13, for a
  // packet of 56 bytes.
  b.u8(0x80 | unsigned(blocks.size())).u8(201).u16(unsigned(1 + 6 * blocks.size())).u32(sender);
  for (const auto& k : blocks) report_block(b, k);
  return b;
}

inline Bytes sender_report(uint32_t sender, const std::vector<Block>& blocks) {
  Bytes b;
  // The 6 covers the sender's SSRC and the five words of sender info on the next line, so a report
  // with one block has length 12 and takes 52 bytes.
  b.u8(0x80 | unsigned(blocks.size())).u8(200).u16(unsigned(6 + 6 * blocks.size())).u32(sender);
  // NTP seconds and fraction, RTP timestamp, packet count and byte count, in wire order.
  b.u32(0xE0000000).u32(0).u32(90000).u32(10).u32(12000);
  for (const auto& k : blocks) report_block(b, k);
  return b;
}

// Builds an RTCP feedback packet: type 205 is transport feedback, 206 payload-specific, and fmt
// selects the message within the type. The size of fci must be a multiple of four, because the
// length division drops a remainder.
inline Bytes feedback(unsigned fmt, unsigned type, uint32_t sender, uint32_t media, const std::string& fci) {
  Bytes b;
  b.u8(0x80 | fmt).u8(type).u16(unsigned(2 + fci.size() / 4)).u32(sender).u32(media).raw(fci);
  return b;
}

struct Parsed {
  // Starts as an error so that a result nobody filled in cannot pass for success.
  rtcstack_status status = RTCSTACK_ERROR;
  std::vector<rtcstack_rtcp_packet> packets;
  std::vector<rtcstack_report_block> blocks;
  // What the parser found, which may exceed the sizes of the vectors above; check against those
  // before indexing by these counts.
  size_t packet_count = 0, block_count = 0;
};

// The room arguments set both the vector sizes and the capacities told to the parser, so a test
// can pass small ones to force an overflow.
inline Parsed parse_rtcp(const Bytes& bytes, size_t packet_room = 16, size_t block_room = 64) {
  Parsed p;
  p.packets.resize(packet_room);
  p.blocks.resize(block_room);
  Error e;
  p.status = rtcstack_rtcp_parse(bytes.data(), bytes.size(), p.packets.data(), packet_room,
                                 &p.packet_count, p.blocks.data(), block_room, &p.block_count, e);
  return p;
}

TEST(RtcstackRtcp, ParsesTheTypesTheSenderActsOn) {
  struct Case {
    const char* name;
    Bytes bytes;
    // This vector and the two after it run in parallel, with one entry per packet expected from
    // the input.
    std::vector<int> types;
    std::vector<uint32_t> media;
    std::vector<size_t> block_counts;
  };
  Bytes compound = receiver_report(7, {{0x1111, 6, 3, 1000}});
  // A compound packet is plain concatenation: 32 bytes of receiver report, then 12 of picture
  // loss, each part with its own length field.
  compound.raw(feedback(1, 206, 7, 0x1111, "").b);
  // The full intra request and the bitrate estimate expect media SSRC 0 because that header field
  // is zero there; their target 0x1111 sits in the feedback data and is not what media_ssrc
  // reports.
  const std::vector<Case> cases = {
      {"receiver report, two blocks", receiver_report(7, {{0x1111, 4, 10, 50}, {0x2222, 4, 11, 9500}}),
       {RTCSTACK_RTCP_RECEIVER_REPORT}, {0}, {2}},
      {"receiver report without blocks", receiver_report(7, {}), {RTCSTACK_RTCP_RECEIVER_REPORT}, {0}, {0}},
      {"sender report with a block", sender_report(9, {{0x1111, 0, 0, 0}}), {RTCSTACK_RTCP_SENDER_REPORT}, {0}, {1}},
      {"picture loss indication", feedback(1, 206, 7, 0x1111, ""), {RTCSTACK_RTCP_PICTURE_LOSS}, {0x1111}, {0}},
      {"full intra request", feedback(4, 206, 7, 0, Bytes().u32(0x1111).u8(1).u24(0).b),
       {RTCSTACK_RTCP_FULL_INTRA}, {0}, {0}},
      {"generic NACK", feedback(1, 205, 7, 0x1111, Bytes().u16(100).u16(0x0005).b), {RTCSTACK_RTCP_NACK}, {0x1111}, {0}},
      {"receiver estimated bitrate", feedback(15, 206, 7, 0, Bytes().raw("REMB").u8(1).u8(0x02).u16(0x0100).u32(0x1111).b),
       {RTCSTACK_RTCP_REMB}, {0}, {0}},
      {"report and picture loss in one compound packet", compound,
       {RTCSTACK_RTCP_RECEIVER_REPORT, RTCSTACK_RTCP_PICTURE_LOSS}, {0, 0x1111}, {1, 0}},
  };
  for (const auto& c : cases) {
    Parsed p = parse_rtcp(c.bytes);
    ASSERT_EQ(RTCSTACK_OK, p.status) << c.name;
    ASSERT_EQ(c.types.size(), p.packet_count) << c.name;
    // All packets share one block array, so first_block must equal the sum of the earlier counts,
    // even for a packet without blocks: in the compound case the report starts at 0 and the
    // picture loss at 1.
    size_t next_block = 0;
    for (size_t i = 0; i < p.packet_count; ++i) {
      EXPECT_EQ(c.types[i], p.packets[i].type) << c.name;
      EXPECT_EQ(c.media[i], p.packets[i].media_ssrc) << c.name;
      EXPECT_EQ(c.block_counts[i], p.packets[i].block_count) << c.name;
      EXPECT_EQ(next_block, p.packets[i].first_block) << c.name;
      next_block += p.packets[i].block_count;
    }
    EXPECT_EQ(next_block, p.block_count) << c.name;
  }
}

TEST(RtcstackRtcp, ReportBlocksCarryLossJitterAndTiming) {
  // 0x123456 has three different bytes, so a wrong byte order or a dropped byte in the 24-bit loss
  // field would show.
  Parsed p = parse_rtcp(receiver_report(7, {{0x1111, 4, 10, 50}, {0x2222, 13, 0x123456, 18000}}));
  ASSERT_EQ(RTCSTACK_OK, p.status);
  ASSERT_EQ(2u, p.block_count);
  EXPECT_EQ(7u, p.packets[0].sender_ssrc);
  EXPECT_EQ(0x1111u, p.blocks[0].ssrc);
  EXPECT_EQ(4, p.blocks[0].fraction_lost);
  EXPECT_EQ(10u, p.blocks[0].total_lost);
  EXPECT_EQ(50u, p.blocks[0].jitter);
  EXPECT_EQ(0x2222u, p.blocks[1].ssrc);
  EXPECT_EQ(13, p.blocks[1].fraction_lost);
  EXPECT_EQ(0x123456u, p.blocks[1].total_lost);
  EXPECT_EQ(18000u, p.blocks[1].jitter);
  EXPECT_EQ(0x10000u + 77, p.blocks[1].last_sequence);
  EXPECT_EQ(0xA1B2C3D4u, p.blocks[1].last_sender_report);
  EXPECT_EQ(65536u, p.blocks[1].delay);

  // NACK for 100 and, through the bitmask 0b101, 101 and 103.
  Parsed nack = parse_rtcp(feedback(1, 205, 7, 0x1111, Bytes().u16(100).u16(0x0005).b));
  ASSERT_EQ(RTCSTACK_OK, nack.status);
  EXPECT_EQ(3u, nack.packets[0].nack_count);
}

TEST(RtcstackRtcp, CountsBeyondTheRoomGivenAreReported) {
  Bytes compound = receiver_report(7, {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}});
  compound.raw(feedback(1, 206, 7, 1, "").b).raw(feedback(1, 206, 7, 2, "").b);
  // Room for one packet and two blocks, while the input holds three of each. The call still
  // succeeds, and a count above the room is how the caller learns that entries were left out.
  Parsed p = parse_rtcp(compound, 1, 2);
  ASSERT_EQ(RTCSTACK_OK, p.status);
  EXPECT_EQ(3u, p.packet_count);
  EXPECT_EQ(3u, p.block_count);
  EXPECT_EQ(RTCSTACK_RTCP_RECEIVER_REPORT, p.packets[0].type);
  // The blocks that fit are the first ones in wire order; blocks[2] does not exist here.
  EXPECT_EQ(2u, p.blocks[1].ssrc);
}

TEST(RtcstackRtcp, MalformedInputIsAnError) {
  Bytes truncated = receiver_report(7, {{0x1111, 4, 10, 50}});
  // The header still announces 32 bytes, but 28 remain.
  truncated.b.resize(truncated.b.size() - 4);
  Bytes bad_length = receiver_report(7, {});
  // Byte 3 is the low half of the length field: 9 claims 40 bytes in a packet of 8.
  bad_length.b[3] = 9;
  for (const Bytes& b : {truncated, bad_length, Bytes().u8(0x80), Bytes()}) {
    Parsed p = parse_rtcp(b);
    EXPECT_EQ(RTCSTACK_ERROR, p.status) << b.size();
    // Parsed starts this count at zero, so a failed parse may either write 0 or leave it alone.
    EXPECT_EQ(0u, p.packet_count);
  }
}

TEST(RtcstackRtp, HeaderParsingFindsThePayload) {
  struct Case {
    const char* name;
    Bytes packet;
    bool marker;
    size_t offset;
    size_t len;
  };
  // Builds the fixed 12-byte header. In the first byte 0x20 flags padding, 0x10 an extension, and
  // the low four bits count contributing sources; in the second the top bit is the marker, so 0xE0
  // is payload type 0x60 with the marker set.
  auto header = [](unsigned first, unsigned second) {
    Bytes b;
    // The deduced return type is Bytes by value, so the chained reference to the local b is copied
    // out before b dies.
    return b.u8(first).u8(second).u16(0xFFFE).u32(0x01020304).u32(0xCAFEBABE);
  };
  // Two sources add 2 * 4 bytes and the extension 4 + 4, so both payloads start at 20. The last
  // padding byte counts itself: 3 takes the final three bytes off and leaves the 7 of "payload".
  const std::vector<Case> cases = {
      {"plain", header(0x80, 0x60).raw("abcdef"), false, 12, 6},
      {"marker", header(0x80, 0xE0).raw("abc"), true, 12, 3},
      {"two contributing sources", header(0x82, 0x60).u32(1).u32(2).raw("abcd"), false, 20, 4},
      {"header extension", header(0x90, 0x60).u16(0xBEDE).u16(1).u32(0x10AA0000).raw("xy"), false, 20, 2},
      {"padding", header(0xA0, 0x60).raw("payload").u8(0).u8(0).u8(3), false, 12, 7},
  };
  for (const auto& c : cases) {
    Error e;
    rtcstack_rtp_header h{};
    ASSERT_EQ(RTCSTACK_OK, rtcstack_rtp_parse(c.packet.data(), c.packet.size(), &h, e)) << c.name << e.text();
    EXPECT_EQ(c.marker, h.marker != 0) << c.name;
    EXPECT_EQ(0x60, h.payload_type) << c.name;
    EXPECT_EQ(0xFFFE, h.sequence_number) << c.name;
    EXPECT_EQ(0x01020304u, h.timestamp) << c.name;
    EXPECT_EQ(0xCAFEBABEu, h.ssrc) << c.name;
    EXPECT_EQ(c.offset, h.payload_offset) << c.name;
    EXPECT_EQ(c.len, h.payload_len) << c.name;
  }
  Error e;
  rtcstack_rtp_header h{};
  Bytes short_packet = header(0x80, 0x60);
  // One byte less than the fixed header.
  short_packet.b.resize(11);
  EXPECT_EQ(RTCSTACK_ERROR, rtcstack_rtp_parse(short_packet.data(), short_packet.size(), &h, e));
  EXPECT_FALSE(e.text().empty());
}

TEST(RtcstackVp8, DepacketizerReadsTheDescriptor) {
  struct Case {
    const char* name;
    Bytes payload;
    rtcstack_status status;
    bool start;
    int partition;
    bool has_picture_id;
    unsigned picture_id;
    size_t offset;
  };
  // In the first byte 0x10 marks a start and 0x80 announces the extension byte, whose 0x80
  // announces a picture ID. An ID byte with its top bit set continues in the next: 0x81 0x02 gives
  // 1 * 256 + 2 = 0x102. Three bytes are refused although the descriptor would take just one of
  // them.
  const std::vector<Case> cases = {
      {"start, no extension", Bytes().u8(0x10).raw("abc"), RTCSTACK_OK, true, 0, false, 0, 1},
      {"continuation, partition 2", Bytes().u8(0x02).raw("abc"), RTCSTACK_OK, false, 2, false, 0, 1},
      {"7-bit picture ID", Bytes().u8(0x90).u8(0x80).u8(0x05).raw("ab"), RTCSTACK_OK, true, 0, true, 5, 3},
      {"15-bit picture ID", Bytes().u8(0x90).u8(0x80).u8(0x81).u8(0x02).raw("ab"), RTCSTACK_OK, true, 0, true, 0x102, 4},
      {"three bytes", Bytes().u8(0x10).raw("ab"), RTCSTACK_ERROR, false, 0, false, 0, 0},
      {"descriptor with nothing after it", Bytes().u8(0x90).u8(0x80).u8(0x81).u8(0x02), RTCSTACK_ERROR, false, 0, false, 0, 0},
      {"empty", Bytes(), RTCSTACK_ERROR, false, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    Error e;
    rtcstack_vp8_descriptor d{};
    ASSERT_EQ(c.status, rtcstack_vp8_depacketize(c.payload.data(), c.payload.size(), &d, e)) << c.name;
    if (c.status != RTCSTACK_OK) {
      EXPECT_FALSE(e.text().empty()) << c.name;
      continue;
    }
    EXPECT_EQ(c.start, d.start != 0) << c.name;
    EXPECT_EQ(c.partition, d.partition_index) << c.name;
    EXPECT_EQ(c.has_picture_id, d.has_picture_id != 0) << c.name;
    EXPECT_EQ(c.picture_id, d.picture_id) << c.name;
    EXPECT_EQ(c.offset, d.payload_offset) << c.name;
  }
}

TEST(RtcstackVp8, PayloaderSplitsFramesAndNumbersPictures) {
  Error e;
  Handle packetizer;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_new_vp8(1200, 96, 0x1234, 1, 90000, packetizer.out(), e));
  uint32_t first_ts = 0;
  uint16_t next_seq = 0;
  // 200 frames carry the picture ID past 127, where its field widens.
  for (unsigned frame = 0; frame < 200; ++frame) {
    // Frames 0, 7, 14 and so on are too big for one 1200-byte packet and test the splitting; the
    // others fit in one.
    std::string data = pattern(frame % 7 == 0 ? 4000 : 300 + frame, frame);
    auto packets = packetize(packetizer.get(), data, 3000);
    ASSERT_FALSE(packets.empty());
    // The starting timestamp and sequence number are read from the first packet, and later checks
    // are relative to them.
    if (frame == 0) {
      first_ts = packets[0].header.timestamp;
      next_seq = packets[0].header.sequence_number;
    }
    std::string joined;
    for (size_t k = 0; k < packets.size(); ++k) {
      const auto& p = packets[k];
      EXPECT_LE(p.bytes.size(), 1200u);
      EXPECT_EQ(96, p.header.payload_type);
      EXPECT_EQ(0x1234u, p.header.ssrc);
      // A frame is stamped before its own 3000 samples are added, so frame 0 has first_ts and
      // frame 1 has first_ts + 3000.
      EXPECT_EQ(first_ts + 3000 * frame, p.header.timestamp);
      // The 16-bit counter wraps from 65535 to 0 just as the header field does, so any starting
      // value works.
      EXPECT_EQ(next_seq++, p.header.sequence_number);
      EXPECT_EQ(k + 1 == packets.size(), p.header.marker != 0);
      auto d = descriptor_of(payload_of(p));
      EXPECT_EQ(k == 0, d.start != 0);
      // Picture 0 goes without an ID (the stack's payloader); then 7 bits up to 127, then 15.
      EXPECT_EQ(frame != 0, d.has_picture_id != 0) << frame;
      if (frame != 0) {
        EXPECT_EQ(frame, d.picture_id);
      }
      size_t descriptor = frame == 0 ? 1 : frame < 128 ? 3 : 4;
      EXPECT_EQ(descriptor, d.payload_offset) << frame;
      // Strips the descriptor, so that the joined pieces must equal the frame byte for byte.
      joined += payload_of(p).substr(d.payload_offset);
    }
    EXPECT_EQ(data, joined) << frame;
  }
  // The list owns its packets until freed; freeing empties it.
  rtcstack_packet_list list{};
  ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_packetize(packetizer.get(), reinterpret_cast<const uint8_t*>("abc"),
                                                       3, 0, &list, e));
  ASSERT_EQ(1u, list.count);
  // A zero byte follows the packet and is not counted in len.
  EXPECT_EQ('\0', list.packets[0].data[list.packets[0].len]);
  rtcstack_packet_list_free(&list);
  EXPECT_EQ(nullptr, list.packets);
  EXPECT_EQ(0u, list.count);
  // The "abc" packet used up a sequence number outside the loop; without this step the last check
  // would be one short.
  ++next_seq;

  // Skipping moves the clock without packets; an empty frame makes none.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_skip_samples(packetizer.get(), 4500, e));
  EXPECT_TRUE(packetize(packetizer.get(), "", 0).empty());
  auto after = packetize(packetizer.get(), "x", 3000);
  ASSERT_EQ(1u, after.size());
  // 200 * 3000 + 4500 = 604500 ticks. The "abc" and empty frames passed 0 samples, and the 3000
  // given with "x" applies after its own stamp.
  EXPECT_EQ(first_ts + 3000 * 200 + 4500, after[0].header.timestamp);
  EXPECT_EQ(next_seq, after[0].header.sequence_number);
}

struct Popped {
  std::string data;
  uint32_t timestamp;
  uint16_t dropped;
};

// Pushes one packet and drains what it released, so the caller can tie each sample to the packet
// that freed it.
inline std::vector<Popped> push_and_pop(rtcstack_handle builder, const RtpPacket& packet) {
  Error e;
  check(rtcstack_samplebuilder_push(builder, reinterpret_cast<const uint8_t*>(packet.bytes.data()),
                                    packet.bytes.size(), e), e, "push");
  std::vector<Popped> out;
  rtcstack_sample sample{};
  rtcstack_status s;
  while ((s = rtcstack_samplebuilder_pop(builder, &sample, e)) == RTCSTACK_OK) {
    // Copies by explicit length, since frame data may contain zero bytes, and must run before the
    // buffer is freed on the next line.
    out.push_back({std::string(sample.data.data, sample.data.len), sample.packet_timestamp, sample.dropped_packets});
    rtcstack_buffer_free(&sample.data);
  }
  // The loop ends on any status but OK; this tells an empty builder from a failed pop.
  EXPECT_EQ(RTCSTACK_NONE, s) << e.text();
  return out;
}

TEST(RtcstackSampleBuilder, ReleasesFramesOnTheNextFramesPacket) {
  Error e;
  Handle packetizer, builder;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_new_vp8(1200, 96, 1, 1, 90000, packetizer.out(), e));
  ASSERT_EQ(RTCSTACK_OK, rtcstack_samplebuilder_new_vp8(8192, 90000, 150, builder.out(), e));
  std::vector<std::string> frames;
  std::vector<std::vector<RtpPacket>> packets;
  for (unsigned i = 0; i < 12; ++i) {
    // Frame 1 needs three packets, so that two can be swapped behind its first. The varying second
    // argument makes the frames differ, which lets the checks identify them by content.
    frames.push_back(pattern(i == 1 ? 3000 : 1500 + i, i + 40));
    packets.push_back(packetize(packetizer.get(), frames.back(), 3000));
  }
  // Frame 0 in order: nothing comes out until frame 1's first packet.
  for (const auto& p : packets[0]) EXPECT_TRUE(push_and_pop(builder.get(), p).empty());
  auto out = push_and_pop(builder.get(), packets[1][0]);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(frames[0], out[0].data);
  EXPECT_EQ(packets[0][0].header.timestamp, out[0].timestamp);
  EXPECT_EQ(0, out[0].dropped);

  // Frame 1 swapped: its packets 2 and 1 come in reverse; still whole.
  ASSERT_EQ(3u, packets[1].size());
  // Both stay silent: even when complete, frame 1 waits for a packet of frame 2.
  EXPECT_TRUE(push_and_pop(builder.get(), packets[1][2]).empty());
  EXPECT_TRUE(push_and_pop(builder.get(), packets[1][1]).empty());
  for (const auto& p : packets[2]) {
    for (auto& popped : push_and_pop(builder.get(), p)) out.push_back(popped);
  }
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(frames[1], out[1].data);

  // Frame 3 loses its second packet: it never comes out whole; once the gap is older than the
  // builder's delay limit, a later frame comes out with the drop counted.
  for (unsigned i = 3; i < packets.size(); ++i) {
    for (size_t k = 0; k < packets[i].size(); ++k) {
      if (i == 3 && k == 1) continue;
      for (auto& popped : push_and_pop(builder.get(), packets[i][k])) out.push_back(popped);
    }
  }
  bool counted = false;
  // Entries 0 and 1 were checked above.
  for (size_t i = 2; i < out.size(); ++i) {
    EXPECT_NE(frames[3], out[i].data);
    EXPECT_NE(packets[3][0].header.timestamp, out[i].timestamp);
    counted |= out[i].dropped > 0;
    if (i > 2) {
      // The signed difference stays negative across a timestamp wrap: 0xFFFFFFF0 followed by 0xBA8
      // gives -3000.
      EXPECT_LT(int32_t(out[i - 1].timestamp - out[i].timestamp), 0) << "in order";
    }
  }
  EXPECT_TRUE(counted);
  // Frame 11 has no successor to release it, so the last one out is frame 10.
  EXPECT_EQ(frames[packets.size() - 2], out.back().data);

  // One byte cannot hold an RTP header, so the push itself must fail.
  Bytes junk;
  junk.u8(0x80);
  EXPECT_EQ(RTCSTACK_ERROR, rtcstack_samplebuilder_push(builder.get(), junk.data(), junk.size(), e));
}

}  // namespace qb::rtcstack_test
