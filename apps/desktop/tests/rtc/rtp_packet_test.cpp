/*
 * Feeds hand-built byte arrays to the RTP header parser, the RTP timestamp comparison and the VP8
 * descriptor parser, and checks both what they read and what they refuse. Valid input must give a
 * filled optional with exact field values; malformed or cut-short input must give an empty one.
 * The tests share no state and can run in any order. Descriptor layouts are rows of a
 * parameterized suite, so a new layout needs a row and no new test body.
 */
#include "rtc/rtp_packet.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rtc/rtc_packets.h"

namespace qb::rtc {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RtpPacket, ReadsHeaderFieldsAndPayload) {
  // High bits are set in the sequence number, timestamp and SSRC, so a swapped byte or a sign
  // extension would show. Marker and type share one byte, 0x80 | 100 = 0xE4, and must come apart
  // again.
  const Bytes bytes = testing::rtp(0xFFFE, 0xDEADBEEF, true, {1, 2, 3}, 0xCAFEBABE, 100);
  const auto packet = parse_rtp_packet(bytes);
  ASSERT_TRUE(packet);
  EXPECT_TRUE(packet->marker);
  EXPECT_EQ(packet->payload_type, 100);
  EXPECT_EQ(packet->sequence_number, 0xFFFE);
  EXPECT_EQ(packet->timestamp, 0xDEADBEEFu);
  EXPECT_EQ(packet->ssrc, 0xCAFEBABEu);
  EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), (Bytes{1, 2, 3}));
}

// 0xB2 sets version 2, the padding and extension bits and a CSRC count of 2. The payload therefore
// starts at 12 + 8 + 4 + 4 = 28, and the final byte takes 3 off the 33 bytes, its own byte
// included, which leaves two.
TEST(RtpPacket, SkipsCsrcsAndExtensionAndDropsPadding) {
  // Two CSRCs, a one-word extension, payload 9 9, three bytes of padding.
  Bytes bytes{0xB2, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  bytes.insert(bytes.end(), {0, 0, 0, 1, 0, 0, 0, 2});
  // The length field counts 32-bit words after the 4-byte extension header, so 1 here covers the
  // four bytes from 0x10.
  bytes.insert(bytes.end(), {0xBE, 0xDE, 0, 1, 0x10, 0xAA, 0, 0});
  bytes.insert(bytes.end(), {9, 9, 0, 0, 3});
  const auto packet = parse_rtp_packet(bytes);
  ASSERT_TRUE(packet);
  EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), (Bytes{9, 9}));
}

TEST(RtpPacket, RefusesWhatIsNotRtp) {
  const std::vector<Bytes> refused = {
      {},
      Bytes(11, 0x80),                                                   // shorter than a header
      {0x40, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1},                     // version 1
      {0x81, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1},                     // CSRC past the end
      {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 2, 0},   // extension past the end
      {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 5},                  // padding longer than payload
      {0xA0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 0},                  // padding count 0
  };
  for (const Bytes& bytes : refused) EXPECT_FALSE(parse_rtp_packet(bytes)) << bytes.size();
}

// Order is judged by the distance a - b modulo 2^32: 5 - 0xFFFFFFF0 is 21, so 5 is newer although
// it is smaller. Equal values are not newer, and neither is a distance of exactly 0x80000000; 0 -
// 0x80000001 gives 0x7FFFFFFF, the largest distance that still counts.
TEST(RtpTimestamp, NewerAcrossTheWrap) {
  struct Case {
    std::uint32_t a, b;
    bool newer;
  };
  const Case cases[] = {
      {1, 0, true},           {0, 0, false},          {0, 1, false},
      {5, 0xFFFFFFF0, true},  {0xFFFFFFF0, 5, false}, {0x7FFFFFFF, 0, true},
      {0x80000000, 0, false}, {0, 0x80000001, true},
  };
  for (const Case& c : cases) EXPECT_EQ(rtp_timestamp_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// One descriptor and its expected parse. An empty optional means the field is absent, which
// differs from present with value 0; `offset` is where the VP8 data begins.
struct DescriptorCase {
  const char* name;
  Bytes payload;
  bool start;
  std::uint8_t partition;
  std::optional<std::uint16_t> picture_id;
  bool fifteen_bits;
  std::optional<std::uint8_t> tl0;
  std::optional<std::uint8_t> tid;
  std::optional<std::uint8_t> key_index;
  std::size_t offset;
};

class Vp8DescriptorTable : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Vp8DescriptorTable, Parses) {
  const DescriptorCase& c = GetParam();
  const auto d = parse_vp8_descriptor(c.payload);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start, c.start);
  EXPECT_EQ(d->partition_index, c.partition);
  EXPECT_EQ(d->picture_id, c.picture_id);
  EXPECT_EQ(d->picture_id_15_bits, c.fifteen_bits);
  EXPECT_EQ(d->tl0_pic_idx, c.tl0);
  EXPECT_EQ(d->temporal_layer, c.tid);
  EXPECT_EQ(d->key_index, c.key_index);
  EXPECT_EQ(d->payload_offset, c.offset);
}

// The second byte's flags decide which fields follow, in fixed order. In "Everything", 0xF0
// announces all four: 0x81 0x02 is picture ID 0x0102 (the top bit selects 15 bits), 0x33 is
// TL0PICIDX, and 0x65 holds layer 1 in its top two bits and key index 5 in its low five, so data
// starts at 6. Layer and key index share that byte, yet each is reported only if its own flag is
// set, as "TidOnly" and "KeyIdxOnly" show.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, Vp8DescriptorTable,
    ::testing::Values(
        DescriptorCase{"Minimal", {0x10, 0xAA, 0xBB, 0xCC}, true, 0, {}, false, {}, {}, {}, 1},
        DescriptorCase{"Continuation", {0x00, 0xAA, 0xBB, 0xCC}, false, 0, {}, false, {}, {}, {}, 1},
        DescriptorCase{"PartitionIndex", {0x15, 0xAA, 0xBB, 0xCC}, true, 5, {}, false, {}, {}, {}, 1},
        DescriptorCase{"PictureId7", {0x90, 0x80, 0x7F, 0xAA}, true, 0, 127, false, {}, {}, {}, 3},
        DescriptorCase{"PictureId15", {0x90, 0x80, 0x80 | 0x12, 0x34, 0xAA}, true, 0, 0x1234, true, {}, {}, {}, 4},
        DescriptorCase{"Tl0PicIdx", {0x90, 0x40, 0x09, 0xAA}, true, 0, {}, false, 9, {}, {}, 3},
        DescriptorCase{"TidOnly", {0x80, 0x20, 0xA0, 0xAA}, false, 0, {}, false, {}, 2, {}, 3},
        DescriptorCase{"KeyIdxOnly", {0x80, 0x10, 0x1F, 0xAA}, false, 0, {}, false, {}, {}, 31, 3},
        DescriptorCase{"Everything", {0x90, 0xF0, 0x81, 0x02, 0x33, 0x65, 0xAA}, true, 0, 0x0102, true, 0x33, 1, 5, 6},
        DescriptorCase{"ExtensionWithNoFields", {0x90, 0x00, 0xAA, 0xBB}, true, 0, {}, false, {}, {}, {}, 2}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

// Two rules apply together: the payload has at least 4 bytes, and at least one byte follows the
// descriptor. The two longest payloads meet the first rule and are refused by the second.
TEST(Vp8Descriptor, RefusesCutShortDescriptorsAndMissingData) {
  const std::vector<Bytes> refused = {
      {},
      {0x10},                    // nothing after the descriptor
      {0x10, 0xAA},              // shorter than 4 bytes, though complete
      {0x00, 0xAA, 0xBB},        // ... a 3-byte continuation too
      {0x90},                    // extension byte missing
      {0x90, 0x80},              // picture ID missing
      {0x90, 0x80, 0x81},        // second byte of a 15-bit picture ID missing
      {0x90, 0x80, 0x81, 0x02},  // ... present, but no data after it
      {0x90, 0x40},              // TL0PICIDX missing
      {0x90, 0x20},              // TID byte missing
      {0x90, 0x10},              // KEYIDX byte missing
      {0x90, 0xF0, 0x05, 0x01, 0x02},  // every field, no data
  };
  for (const Bytes& payload : refused) EXPECT_FALSE(parse_vp8_descriptor(payload)) << payload.size();
}

}  // namespace
}  // namespace qb::rtc
