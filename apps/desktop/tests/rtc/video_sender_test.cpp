#include <gtest/gtest.h>

#include <vector>

#include "rtc/peer_connection.h"
#include "rtc/rtp_packet.h"

namespace qb::rtc {
namespace {

// The host packetizes frames itself: one timestamp per frame, moved only by explicit samples,
// consecutive sequence numbers, the marker on the last packet, packets within the MTU.
TEST(VideoSenderTest, PacketizeLeavesTheTimestampToTheCaller) {
  VideoSender sender;
  const std::vector<std::uint8_t> frame(3000, 0x42);
  const auto first = sender.packetize(frame, 0);
  ASSERT_EQ(first.size(), 3u);
  std::vector<RtpPacket> parsed;
  for (const auto& bytes : first) {
    EXPECT_LE(bytes.size(), kVideoMtu);
    auto p = parse_rtp_packet(bytes);
    ASSERT_TRUE(p);
    parsed.push_back(*p);
  }
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].timestamp, parsed[0].timestamp);
    EXPECT_EQ(parsed[i].sequence_number, static_cast<std::uint16_t>(parsed[0].sequence_number + i));
    EXPECT_EQ(parsed[i].marker, i + 1 == parsed.size());
  }

  const auto same = sender.packetize(frame, 0);
  EXPECT_EQ(parse_rtp_packet(same.front())->timestamp, parsed[0].timestamp);
  sender.skip_samples(2997);
  const auto later = sender.packetize(std::vector<std::uint8_t>(10, 1), 0);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(parse_rtp_packet(later.front())->timestamp, parsed[0].timestamp + 2997);

  // Before negotiation binds the track a packet goes nowhere, which is no error.
  EXPECT_NO_THROW(sender.write_packet(later.front()));
  EXPECT_TRUE(sender.packetize({}, 0).empty());
}

}  // namespace
}  // namespace qb::rtc
