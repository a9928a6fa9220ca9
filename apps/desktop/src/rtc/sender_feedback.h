// The host's reading of the RTCP an operator sends back for its video: receiver reports become
// a loss step (0 to 5) and picture loss indications or full intra requests a keyframe request,
// both published in the participant's SenderFeedback cell for the screen loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qb::rtc {

// Shared between the RTCP reader (the only writer of loss_step and the only one that sets
// keyframe_requested) and the screen loop; zero at creation.
struct SenderFeedback {
  std::atomic<std::uint64_t> loss_step{0};
  std::atomic<std::uint8_t> keyframe_requested{0};

  // Takes the keyframe request: true once per request raised since the last take.
  bool take_keyframe_request() { return keyframe_requested.exchange(0) != 0; }
};

// One report block of a sender or receiver report (RFC 3550 6.4.1).
struct ReportBlock {
  std::uint32_t ssrc = 0;
  std::uint8_t fraction_lost = 0;  // 1/256
  std::int32_t total_lost = 0;     // 24-bit signed
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;  // RTP timestamp units (90 kHz for video)
  std::uint32_t last_sender_report = 0;
  std::uint32_t delay_since_last_sender_report = 0;  // 1/65536 s
};

enum class RtcpKind : std::uint8_t {
  sender_report,
  receiver_report,
  picture_loss,     // PLI, RFC 4585
  full_intra,       // FIR, RFC 5104
  other,            // everything this reader does not act on
};

// One packet of a compound RTCP packet.
struct RtcpPacket {
  RtcpKind kind = RtcpKind::other;
  std::uint8_t packet_type = 0;  // the header's PT
  std::uint8_t format = 0;       // the header's count / FMT field
  std::uint32_t sender_ssrc = 0;
  std::uint32_t media_ssrc = 0;  // PLI: the stream; FIR: the first entry's SSRC
  std::size_t first_block = 0;   // reports: blocks[first_block .. first_block + block_count)
  std::size_t block_count = 0;
};

// A parsed compound packet; reused between reads so that steady reading allocates nothing.
struct RtcpBatch {
  std::vector<RtcpPacket> packets;
  std::vector<ReportBlock> blocks;
};

// Parses a compound RTCP packet into `batch` (emptied first). Returns false, leaving the batch
// empty, when any part of it is malformed: a header that is not version 2, a length running past
// the data, padding on a packet other than the last, or a report or feedback packet shorter
// than its fixed part and its declared blocks or entries.
bool parse_rtcp(std::span<const std::uint8_t> data, RtcpBatch& batch);

// The loss step over successive receiver reports, and the keyframe request signal.
class SenderRtcpReader {
 public:
  explicit SenderRtcpReader(SenderFeedback& feedback) : feedback_(feedback) {}

  // Acts on one compound packet; a malformed one is ignored as a whole (returns false).
  bool handle_compound(std::span<const std::uint8_t> data);
  // Acts on packets already parsed, in order.
  void handle(const RtcpBatch& batch);
  // One receiver report's blocks; nothing happens for an empty list.
  void on_receiver_report(std::span<const ReportBlock> blocks);

  std::uint64_t step() const { return step_; }

 private:
  SenderFeedback& feedback_;
  std::uint64_t step_ = 0;
  std::uint8_t good_reports_ = 0;
  RtcpBatch batch_;
};

}  // namespace qb::rtc
