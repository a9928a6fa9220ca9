#include "rtc/video_reassembly.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rtc/rtc_packets.h"

namespace qb::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::rtp;
using testing::vp8;

constexpr std::uint32_t kSsrc = 0x1234;

// What the viewer received: each frame with the index of the packet whose handling delivered it.
struct Delivered {
  std::uint32_t timestamp;
  Bytes data;
  bool lost;
  std::size_t at_packet;
};

// A synthetic stream: frames of several packets each; `frame_data(f, p)` is the data of packet
// p of frame f, so a reassembled frame can be checked byte for byte.
struct Stream {
  std::uint16_t first_seq = 1000;
  std::uint32_t first_ts = 90000;
  std::uint32_t ts_step = 3000;
  std::size_t packets_per_frame = 3;

  static Bytes packet_data(std::size_t frame, std::size_t packet) {
    return Bytes{static_cast<std::uint8_t>(frame), static_cast<std::uint8_t>(packet), 0x5A, 0xC3};
  }
  Bytes frame_data(std::size_t frame) const {
    Bytes out;
    for (std::size_t p = 0; p < packets_per_frame; ++p) {
      Bytes d = packet_data(frame, p);
      out.insert(out.end(), d.begin(), d.end());
    }
    return out;
  }
  std::uint32_t ts(std::size_t frame) const { return first_ts + static_cast<std::uint32_t>(frame) * ts_step; }
  // Packet p of frame f. Like the host's packetizer, every packet carries the picture ID (the
  // stack's depacketizer misreads a descriptor without one after a descriptor with one).
  Bytes packet(std::size_t frame, std::size_t p) const {
    const auto seq = static_cast<std::uint16_t>(first_seq + frame * packets_per_frame + p);
    const bool first = p == 0, last = p + 1 == packets_per_frame;
    return rtp(seq, ts(frame), last, vp8(first, packet_data(frame, p), static_cast<int>(frame) + 200));
  }
  std::vector<Bytes> frames(std::size_t count) const {
    std::vector<Bytes> out;
    for (std::size_t f = 0; f < count; ++f)
      for (std::size_t p = 0; p < packets_per_frame; ++p) out.push_back(packet(f, p));
    return out;
  }
};

// Releases prepared samples after given pushes, to drive the sample-builder road exactly.
class ScriptedSamples final : public SampleSource {
 public:
  explicit ScriptedSamples(std::map<std::size_t, std::vector<Sample>> after_push)
      : after_push_(std::move(after_push)) {}
  void push(std::span<const std::uint8_t>) override {
    auto it = after_push_.find(++pushes_);
    if (it != after_push_.end())
      for (Sample& s : it->second) ready_.push_back(std::move(s));
  }
  std::optional<Sample> pop() override {
    if (ready_.empty()) return std::nullopt;
    Sample s = std::move(ready_.front());
    ready_.pop_front();
    return s;
  }

 private:
  std::map<std::size_t, std::vector<Sample>> after_push_;
  std::deque<Sample> ready_;
  std::size_t pushes_ = 0;
};

class Reader {
 public:
  explicit Reader(std::unique_ptr<SampleSource> samples = make_stack_sample_builder())
      : reassembler_(counters, std::move(samples), kSsrc, [this](ReceivedFrame frame) {
          EXPECT_EQ(frame.ssrc, kSsrc);
          delivered.push_back({frame.rtp_timestamp, *frame.data, frame.lost, index_});
          return viewer_open;
        }) {}

  bool feed(const Bytes& packet) {
    ++index_;
    return reassembler_.handle_packet(packet);
  }
  void feed_all(const std::vector<Bytes>& packets) {
    for (const Bytes& p : packets) ASSERT_TRUE(feed(p));
  }
  std::vector<std::uint32_t> timestamps() const {
    std::vector<std::uint32_t> out;
    for (const Delivered& d : delivered) out.push_back(d.timestamp);
    return out;
  }
  const Delivered* find(std::uint32_t ts) const {
    for (const Delivered& d : delivered)
      if (d.timestamp == ts) return &d;
    return nullptr;
  }

  VideoCounters counters;
  std::vector<Delivered> delivered;
  bool viewer_open = true;

 private:
  std::size_t index_ = 0;  // 1-based index of the packet being handled
  VideoReassembler reassembler_;
};

// Every delivered timestamp is newer than the one before.
void expect_in_order(const Reader& reader) {
  for (std::size_t i = 1; i < reader.delivered.size(); ++i)
    EXPECT_TRUE(rtp_timestamp_newer(reader.delivered[i].timestamp, reader.delivered[i - 1].timestamp)) << i;
}

TEST(VideoReassembly, InOrderStreamDeliversEachFrameOnItsMarkerPacket) {
  Stream s;
  Reader reader;
  const auto packets = s.frames(6);
  reader.feed_all(packets);
  ASSERT_EQ(reader.delivered.size(), 6u);
  std::uint64_t payload = 0;
  for (const Bytes& p : packets) payload += p.size() - 12;
  for (std::size_t f = 0; f < 6; ++f) {
    EXPECT_EQ(reader.delivered[f].timestamp, s.ts(f));
    EXPECT_EQ(reader.delivered[f].data, s.frame_data(f));
    EXPECT_FALSE(reader.delivered[f].lost);
    EXPECT_EQ(reader.delivered[f].at_packet, (f + 1) * s.packets_per_frame) << "frame " << f;
  }
  EXPECT_EQ(reader.counters.packets.load(), packets.size());
  EXPECT_EQ(reader.counters.payload_bytes.load(), payload);
  EXPECT_EQ(reader.counters.lost_packets.load(), 0u);
}

TEST(VideoReassembly, SwappedPacketsAreLeftToTheSampleBuilderAndTheFastRoadResumes) {
  Stream s;
  Reader reader;
  auto packets = s.frames(4);
  std::swap(packets[4], packets[5]);  // frame 1: its second packet and its marker packet
  reader.feed_all(packets);
  ASSERT_EQ(reader.timestamps(), (std::vector<std::uint32_t>{s.ts(0), s.ts(1), s.ts(2), s.ts(3)}));
  // Frame 1 comes from the sample builder when frame 2's first packet (index 7) arrives, in
  // sequence order; frame 2 then comes at once on its own marker packet.
  EXPECT_EQ(reader.delivered[1].data, s.frame_data(1));
  EXPECT_EQ(reader.delivered[1].at_packet, 7u);
  EXPECT_EQ(reader.delivered[2].at_packet, 9u);
  EXPECT_EQ(reader.delivered[3].at_packet, 12u);
}

TEST(VideoReassembly, DuplicatedPacketsDeliverEachFrameOnce) {
  Stream s;
  Reader reader;
  auto packets = s.frames(4);
  std::vector<Bytes> stream;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    stream.push_back(packets[i]);
    if (i == 4 || i == 5 || i == 6) stream.push_back(packets[i]);  // a middle, a marker, a first packet
  }
  reader.feed_all(stream);
  ASSERT_EQ(reader.timestamps(), (std::vector<std::uint32_t>{s.ts(0), s.ts(1), s.ts(2), s.ts(3)}));
  for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(reader.delivered[f].data, s.frame_data(f));
}

// A frame with a missing packet is never delivered whole. What the sample builder makes of the
// gap is its own business (it may give up on a neighbouring frame too), but whatever reaches the
// viewer is a whole frame, once and in order, and the fast road is back by the end.
void expect_recovers_from_loss(std::size_t lost_index) {
  Stream s;
  Reader reader;
  auto packets = s.frames(14);
  packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(lost_index));
  reader.feed_all(packets);
  expect_in_order(reader);
  const std::size_t damaged = lost_index / s.packets_per_frame;
  std::string delivered;
  for (const Delivered& d : reader.delivered) {
    const std::size_t f = (d.timestamp - s.first_ts) / s.ts_step;
    delivered += std::to_string(f) + " ";
    EXPECT_NE(f, damaged) << "damaged frame delivered";
    EXPECT_EQ(d.data, s.frame_data(f)) << "frame " << f;
  }
  for (std::size_t f = 0; f < damaged; ++f) EXPECT_NE(reader.find(s.ts(f)), nullptr) << "frame " << f;
  for (std::size_t f = 11; f < 14; ++f) EXPECT_NE(reader.find(s.ts(f)), nullptr) << "frame " << f;
  EXPECT_EQ(reader.delivered.back().at_packet, packets.size()) << delivered;
  EXPECT_FALSE(reader.delivered.back().lost);
  ::testing::Test::RecordProperty("delivered", delivered);
}

TEST(VideoReassembly, LostMiddlePacket) { expect_recovers_from_loss(7); }
TEST(VideoReassembly, LostMarkerPacket) { expect_recovers_from_loss(8); }
TEST(VideoReassembly, LostFirstPacket) { expect_recovers_from_loss(6); }

TEST(VideoReassembly, TheSampleBuilderReportsTheLossOnTheFrameAfterTheGap) {
  Stream s;
  Reader reader;
  auto packets = s.frames(14);
  packets.erase(packets.begin() + 7);
  reader.feed_all(packets);
  bool any_lost = false;
  for (const Delivered& d : reader.delivered) any_lost = any_lost || d.lost;
  EXPECT_TRUE(any_lost);
  EXPECT_GT(reader.counters.lost_packets.load(), 0u);
}

TEST(VideoReassembly, TimestampsWrapAround) {
  Stream s;
  s.first_ts = 0xFFFFFFFFu - 4000;  // frame 2 is past the wrap
  s.first_seq = 0xFFFB;             // and so are sequence numbers
  Reader reader;
  reader.feed_all(s.frames(5));
  ASSERT_EQ(reader.delivered.size(), 5u);
  for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(reader.delivered[f].at_packet, (f + 1) * 3);
  EXPECT_LT(reader.delivered[4].timestamp, reader.delivered[0].timestamp);  // numerically
}

TEST(VideoReassembly, AFrameOlderThanTheLastDeliveredIsDroppedOnBothRoads) {
  Stream s;
  Reader reader;
  s.packets_per_frame = 1;
  reader.feed_all(s.frames(3));
  ASSERT_EQ(reader.delivered.size(), 3u);
  // A single-packet frame right after, stamped earlier than the last delivered one, then one
  // more frame that releases it from the sample builder.
  const std::uint16_t next = s.first_seq + 3;
  EXPECT_TRUE(reader.feed(rtp(next, s.ts(2) - 1000, true, vp8(true, {7, 7}, 300))));
  EXPECT_TRUE(reader.feed(rtp(next + 1, s.ts(4), true, vp8(true, {8, 8}, 301))));
  EXPECT_TRUE(reader.feed(rtp(next + 2, s.ts(5), true, vp8(true, {9, 9}, 302))));
  EXPECT_EQ(reader.find(s.ts(2) - 1000), nullptr);
  EXPECT_EQ(reader.delivered.size(), 5u);
  expect_in_order(reader);
}

TEST(VideoReassembly, ShortTailPacketEndsTheFrameWithItsLastByte) {
  Reader reader;
  ASSERT_TRUE(reader.feed(rtp(10, 3000, false, vp8(true, {1, 2, 3}, 5))));
  ASSERT_TRUE(reader.feed(rtp(11, 3000, true, {0x00, 0x7E})));
  ASSERT_TRUE(reader.feed(rtp(12, 6000, false, vp8(true, {4}, 6))));
  ASSERT_TRUE(reader.feed(rtp(13, 6000, true, {0x00, 0x11, 0x22})));
  ASSERT_EQ(reader.delivered.size(), 2u);
  EXPECT_EQ(reader.delivered[0].data, (Bytes{1, 2, 3, 0x7E}));
  EXPECT_EQ(reader.delivered[0].at_packet, 2u);
  EXPECT_EQ(reader.delivered[1].data, (Bytes{4, 0x11, 0x22}));
}

TEST(VideoReassembly, SinglePacketFrameAfterADeliveredFrameIsDeliveredAtOnce) {
  Reader reader;
  ASSERT_TRUE(reader.feed(rtp(500, 100, false, vp8(true, {1, 1, 1}))));
  ASSERT_TRUE(reader.feed(rtp(501, 100, true, vp8(false, {2, 2, 2}))));
  ASSERT_TRUE(reader.feed(rtp(502, 3100, true, vp8(true, {3, 3, 3}))));
  ASSERT_EQ(reader.delivered.size(), 2u);
  EXPECT_EQ(reader.delivered[1].data, (Bytes{3, 3, 3}));
  EXPECT_EQ(reader.delivered[1].at_packet, 3u);
}

TEST(VideoReassembly, OnlyPartitionZeroStartsAFrame) {
  Reader reader(std::make_unique<ScriptedSamples>(std::map<std::size_t, std::vector<Sample>>{}));
  // S set on partition 1 is a continuation: with nothing being assembled it is not taken.
  ASSERT_TRUE(reader.feed(rtp(1, 100, true, {0x11, 0xAA, 0xAA, 0xAA})));
  EXPECT_TRUE(reader.delivered.empty());
  ASSERT_TRUE(reader.feed(rtp(2, 200, false, {0x10, 0xBB, 0xBB, 0xBB})));
  ASSERT_TRUE(reader.feed(rtp(3, 200, true, {0x11, 0xCC, 0xCC, 0xCC})));  // second partition of that frame
  // The first frame's marker was never delivered, so this start is not assembled either.
  EXPECT_TRUE(reader.delivered.empty());
}

TEST(VideoReassembly, UndecodablePacketsAreCountedAndSkipped) {
  Reader reader(std::make_unique<ScriptedSamples>(std::map<std::size_t, std::vector<Sample>>{}));
  ASSERT_TRUE(reader.feed(rtp(1, 100, false, vp8(true, {1}))));
  ASSERT_TRUE(reader.feed(rtp(2, 100, true, {0x90, 0x80})));  // cut-short descriptor
  ASSERT_TRUE(reader.feed({0x40, 1, 2}));                     // not RTP at all
  EXPECT_TRUE(reader.delivered.empty());
  EXPECT_EQ(reader.counters.packets.load(), 3u);
  EXPECT_EQ(reader.counters.payload_bytes.load(), 2u + 2u);
}

TEST(VideoReassembly, AFrameOverTheBufferBoundIsAbandonedAndOneAtTheBoundIsKept) {
  constexpr std::size_t kChunk = 1024;
  for (const bool over : {false, true}) {
    Reader reader(std::make_unique<ScriptedSamples>(std::map<std::size_t, std::vector<Sample>>{}));
    const std::size_t packets = kMaxAssembledFrame / kChunk;
    std::uint16_t seq = 7;
    for (std::size_t i = 0; i < packets; ++i) {
      Bytes data(kChunk, static_cast<std::uint8_t>(i));
      const bool last = i + 1 == packets;
      if (last && over) data.push_back(0xFF);  // one byte more than the bound
      ASSERT_TRUE(reader.feed(rtp(seq++, 9000, last, vp8(i == 0, data))));
    }
    if (over) {
      EXPECT_TRUE(reader.delivered.empty());
    } else {
      ASSERT_EQ(reader.delivered.size(), 1u);
      EXPECT_EQ(reader.delivered[0].data.size(), kMaxAssembledFrame);
    }
  }
}

struct LossCase {
  std::uint16_t dropped, padding;
  bool lost;
  std::uint64_t lost_packets;
};

TEST(VideoReassembly, SampleBuilderFramesCarryLossBeyondPadding) {
  const LossCase cases[] = {{0, 0, false, 0}, {3, 1, true, 2}, {1, 1, false, 0}, {1, 2, false, 0}, {5, 0, true, 5}};
  for (const LossCase& c : cases) {
    std::map<std::size_t, std::vector<Sample>> script;
    script[1].push_back(Sample{{0xAB}, 4000, c.dropped, c.padding});
    Reader reader(std::make_unique<ScriptedSamples>(std::move(script)));
    // A continuation packet: the fast road takes nothing, so the frame is the builder's.
    ASSERT_TRUE(reader.feed(rtp(1, 4000, true, vp8(false, {1, 1, 1}))));
    ASSERT_EQ(reader.delivered.size(), 1u);
    EXPECT_EQ(reader.delivered[0].lost, c.lost) << c.dropped << "/" << c.padding;
    EXPECT_EQ(reader.counters.lost_packets.load(), c.lost_packets) << c.dropped << "/" << c.padding;
  }
}

TEST(VideoReassembly, SampleBuilderFrameNotNewerIsDroppedWithoutCountingItsLoss) {
  std::map<std::size_t, std::vector<Sample>> script;
  script[2].push_back(Sample{{0xAB}, 3000, 4, 0});  // the fast road delivered 3000 already
  Reader reader(std::make_unique<ScriptedSamples>(std::move(script)));
  ASSERT_TRUE(reader.feed(rtp(1, 3000, true, vp8(true, {1, 1, 1}))));
  ASSERT_TRUE(reader.feed(rtp(2, 6000, false, vp8(true, {2, 2, 2}))));
  ASSERT_EQ(reader.delivered.size(), 1u);
  EXPECT_EQ(reader.counters.lost_packets.load(), 0u);
}

TEST(VideoReassembly, ReadingStopsWhenTheViewerIsGone) {
  Stream s;
  Reader reader;
  reader.viewer_open = false;
  const auto packets = s.frames(2);
  EXPECT_TRUE(reader.feed(packets[0]));
  EXPECT_TRUE(reader.feed(packets[1]));
  EXPECT_FALSE(reader.feed(packets[2]));  // the marker packet delivers, and the send fails
}

TEST(VideoReassembly, Vp8MimeTypeIgnoresLetterCaseOnly) {
  for (const char* yes : {"video/VP8", "video/vp8", "VIDEO/Vp8"}) EXPECT_TRUE(is_vp8_mime_type(yes)) << yes;
  for (const char* no : {"video/VP9", "video/H264", "video/VP8 ", "vp8", "audio/VP8", ""})
    EXPECT_FALSE(is_vp8_mime_type(no)) << no;
}

}  // namespace
}  // namespace qb::rtc
