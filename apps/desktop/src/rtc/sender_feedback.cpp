/*
 * Turns the RTCP that comes back from a video receiver into two values in the shared feedback: a
 * keyframe request and a loss step. A compound packet is first parsed as a whole into a reused
 * batch, and its packets are acted on only if all of it was well formed. Receiver reports then
 * move the step up or down by at most one each. The step and the run of good reports persist
 * between calls, so reports must be handled in arrival order.
 */
#include "rtc/sender_feedback.h"

namespace qb::rtc {
namespace {

constexpr std::uint8_t kTypeSenderReport = 200;
constexpr std::uint8_t kTypeReceiverReport = 201;
constexpr std::uint8_t kTypePayloadFeedback = 206;
constexpr std::uint8_t kFormatPictureLoss = 1;
constexpr std::uint8_t kFormatFullIntra = 4;
constexpr std::size_t kReportBlockSize = 24;
constexpr std::size_t kSenderInfoSize = 20;
constexpr std::size_t kFirEntrySize = 8;

// Loss thresholds in 1/256 and jitter thresholds in 90 kHz ticks (9000 = 100 ms).
constexpr std::uint8_t kBadFraction = 5, kSevereFraction = 13, kGoodFraction = 3;
// At 90 ticks per millisecond, severe is 200 ms and good is below 60 ms. The gap between the good
// and bad limits keeps the step from swinging when values hover around one threshold.
constexpr std::uint32_t kBadJitter = 9000, kSevereJitter = 18000, kGoodJitter = 5400;
constexpr std::uint64_t kMildCap = 2, kSevereCap = 5;
constexpr std::uint8_t kGoodReportsPerStep = 3;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void parse_blocks(const std::uint8_t* at, std::size_t count, RtcpBatch& batch) {
  for (std::size_t i = 0; i < count; ++i, at += kReportBlockSize) {
    ReportBlock b;
    b.ssrc = be32(at);
    b.fraction_lost = at[4];
    const std::uint32_t lost = std::uint32_t{at[5]} << 16 | std::uint32_t{at[6]} << 8 | at[7];
    // The total is a signed 24-bit number, so bit 23 is extended by subtracting 2^24: 0xFFFFFF
    // becomes -1. Duplicated packets can make it negative.
    b.total_lost = (lost & 0x800000u) ? static_cast<std::int32_t>(lost) - 0x1000000 : static_cast<std::int32_t>(lost);
    b.highest_sequence = be32(at + 8);
    b.jitter = be32(at + 12);
    b.last_sender_report = be32(at + 16);
    b.delay_since_last_sender_report = be32(at + 20);
    batch.blocks.push_back(b);
  }
}

// Parses one packet whose bytes (padding removed) are body[0 .. size).
bool parse_one(const std::uint8_t* body, std::size_t size, RtcpBatch& batch) {
  // The caller guarantees at least the 4 header bytes, even after padding is removed; anything
  // beyond them is checked per type below.
  RtcpPacket packet;
  packet.format = body[0] & 0x1F;
  packet.packet_type = body[1];
  if (packet.packet_type == kTypeSenderReport || packet.packet_type == kTypeReceiverReport) {
    const bool sender = packet.packet_type == kTypeSenderReport;
    const std::size_t fixed = 8 + (sender ? kSenderInfoSize : 0);
    // For reports the low five header bits are the block count: a sender report with two blocks
    // needs 8 + 20 + 48 = 76 bytes. Longer bodies pass, and the extra bytes are ignored.
    if (size < fixed + kReportBlockSize * packet.format) return false;
    packet.kind = sender ? RtcpKind::sender_report : RtcpKind::receiver_report;
    packet.sender_ssrc = be32(body + 4);
    // An index rather than a pointer, because the shared block vector may reallocate as later
    // reports are appended.
    packet.first_block = batch.blocks.size();
    packet.block_count = packet.format;
    parse_blocks(body + fixed, packet.format, batch);
  } else if (packet.packet_type == kTypePayloadFeedback &&
             (packet.format == kFormatPictureLoss || packet.format == kFormatFullIntra)) {
    if (size < 12) return false;
    packet.sender_ssrc = be32(body + 4);
    packet.media_ssrc = be32(body + 8);
    if (packet.format == kFormatPictureLoss) {
      packet.kind = RtcpKind::picture_loss;
    } else {
      // FIR: the media SSRC field is unused; the request names its streams in 8-byte entries.
      if (size < 12 + kFirEntrySize || (size - 12) % kFirEntrySize != 0) return false;
      packet.kind = RtcpKind::full_intra;
      // Only the first entry's SSRC is kept when a request names several streams.
      packet.media_ssrc = be32(body + 12);
    }
  } else if (size >= 8) {
    // Other packet types are recorded too, so that they don't cause the whole compound packet to
    // be rejected.
    packet.sender_ssrc = be32(body + 4);
  }
  batch.packets.push_back(packet);
  return true;
}

}  // namespace

bool parse_rtcp(std::span<const std::uint8_t> data, RtcpBatch& batch) {
  batch.packets.clear();
  batch.blocks.clear();
  std::size_t at = 0;
  bool ok = !data.empty();
  while (ok && at < data.size()) {
    if (data.size() - at < 4 || (data[at] >> 6) != 2) {
      ok = false;
      break;
    }
    // The length field counts 32-bit words minus one, so 7 means 32 bytes. The result is at least
    // 4, which guarantees that the loop advances.
    const std::size_t length = 4 * (std::size_t{data[at + 2]} << 8 | data[at + 3]) + 4;
    if (length > data.size() - at) {
      ok = false;
      break;
    }
    std::size_t size = length;
    if (data[at] & 0x20) {
      // Only the last packet of a compound packet may carry padding (RFC 3550 6.4.4).
      const std::size_t pad = data[at + length - 1];
      // The pad count includes its own byte, so zero is invalid, and it may not reach into the
      // 4-byte header.
      if (at + length != data.size() || pad == 0 || pad > length - 4) {
        ok = false;
        break;
      }
      size -= pad;
    }
    ok = parse_one(data.data() + at, size, batch);
    at += length;
  }
  // A fault in a later packet also discards the earlier ones, so callers never see half a compound
  // packet.
  if (!ok) {
    batch.packets.clear();
    batch.blocks.clear();
  }
  return ok;
}

bool SenderRtcpReader::handle_compound(std::span<const std::uint8_t> data) {
  if (!parse_rtcp(data, batch_)) return false;
  handle(batch_);
  return true;
}

void SenderRtcpReader::handle(const RtcpBatch& batch) {
  for (const RtcpPacket& packet : batch.packets) {
    switch (packet.kind) {
      case RtcpKind::picture_loss:
      case RtcpKind::full_intra:
        // Storing 1 again changes nothing, so several requests in one compound packet merge into
        // one.
        feedback_.keyframe_requested.store(1);
        break;
      case RtcpKind::receiver_report:
        on_receiver_report(std::span(batch.blocks).subspan(packet.first_block, packet.block_count));
        break;
      // Sender reports end up here, so their blocks have no effect on the loss step.
      default:
        break;
    }
  }
}

void SenderRtcpReader::on_receiver_report(std::span<const ReportBlock> blocks) {
  // A report without blocks says nothing about loss: it neither extends nor breaks a run of good
  // reports.
  if (blocks.empty()) return;
  // The worst block: highest fraction lost, then higher jitter, then the later one.
  const ReportBlock* worst = &blocks[0];
  for (const ReportBlock& block : blocks) {
    if (block.fraction_lost > worst->fraction_lost ||
        (block.fraction_lost == worst->fraction_lost && block.jitter >= worst->jitter)) {
      worst = &block;
    }
  }
  const std::uint8_t f = worst->fraction_lost;
  const std::uint32_t j = worst->jitter;
  if (f >= kBadFraction || j >= kBadJitter) {
    good_reports_ = 0;
    const std::uint64_t cap = (f >= kSevereFraction || j >= kSevereJitter) ? kSevereCap : kMildCap;
    // The cap limits only the rise: with a fraction of 6 the step climbs to 2 and stops, while at
    // step 4 the same report leaves it at 4.
    if (step_ < cap) ++step_;
  } else if (f < kGoodFraction && j < kGoodJitter) {
    // Recovery is slower than the rise: three good reports in a row lower the step by one, so
    // going from 2 to 0 takes six.
    if (++good_reports_ >= kGoodReportsPerStep) {
      if (step_ > 0) --step_;
      good_reports_ = 0;
    }
  } else {
    // In the middle band, such as a fraction of 4, the step holds but the good run starts over.
    good_reports_ = 0;
  }
  feedback_.loss_step.store(step_);
}

}  // namespace qb::rtc
