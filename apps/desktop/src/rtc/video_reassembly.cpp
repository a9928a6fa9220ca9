/*
 * Feeds each RTP packet of one video track down two roads and hands finished VP8 frames to the
 * sink. A packet is counted, pushed to the sample builder, the builder is drained, and only then
 * does the fast assembler see the packet. Both roads end in deliver and share last_delivered_,
 * which drops the second copy of a frame that both managed to build. A false result means the sink
 * refused a frame, and it travels straight back to the caller.
 */
#include "rtc/video_reassembly.h"

#include <utility>

#include "base/ascii_case.h"
#include "base/error.h"
#include "rtcstack.h"

namespace qb::rtc {
namespace {

constexpr std::uint16_t kSampleBuilderSpan = 8192;
constexpr std::uint32_t kVideoClock = 90000;
constexpr std::uint32_t kSampleBuilderDelayMs = 150;

// Copies the text before freeing the stack's buffer, so the buffer must not be read after this
// call.
std::string take_text(rtcstack_buffer& buffer) {
  std::string text(buffer.data ? buffer.data : "", buffer.len);
  rtcstack_buffer_free(&buffer);
  return text;
}

// Owns one stack handle. Copying is deleted because two owners would release the same handle
// twice, and a constructor that throws never reaches the destructor.
class StackSampleBuilder final : public SampleSource {
 public:
  StackSampleBuilder() {
    rtcstack_buffer error{};
    if (rtcstack_samplebuilder_new_vp8(kSampleBuilderSpan, kVideoClock, kSampleBuilderDelayMs, &handle_,
                                       &error) != RTCSTACK_OK) {
      throw Error(take_text(error));
    }
  }
  ~StackSampleBuilder() override { rtcstack_release(handle_); }
  StackSampleBuilder(const StackSampleBuilder&) = delete;
  StackSampleBuilder& operator=(const StackSampleBuilder&) = delete;

  void push(std::span<const std::uint8_t> packet) override {
    // A packet the builder cannot read is its own business: the fast road may still use it.
    rtcstack_samplebuilder_push(handle_, packet.data(), packet.size(), nullptr);
  }

  // The bytes are copied into the sample before the stack's buffer is freed. Any result other than
  // OK counts as nothing ready, which ends the caller's drain loop.
  std::optional<Sample> pop() override {
    rtcstack_sample raw{};
    if (rtcstack_samplebuilder_pop(handle_, &raw, nullptr) != RTCSTACK_OK) return std::nullopt;
    Sample sample;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data.data);
    sample.data.assign(bytes, bytes + raw.data.len);
    rtcstack_buffer_free(&raw.data);
    sample.timestamp = raw.packet_timestamp;
    sample.dropped = raw.dropped_packets;
    return sample;
  }

 private:
  rtcstack_handle handle_ = 0;
};

}  // namespace

std::unique_ptr<SampleSource> make_stack_sample_builder() { return std::make_unique<StackSampleBuilder>(); }

bool is_vp8_mime_type(std::string_view mime_type) {
  return equal_ignoring_ascii_case(mime_type, "video/vp8");
}

VideoReassembler::VideoReassembler(VideoCounters& counters, std::unique_ptr<SampleSource> samples,
                                   std::uint32_t ssrc, FrameSink sink)
    : counters_(counters), samples_(std::move(samples)), ssrc_(ssrc), sink_(std::move(sink)) {}

bool VideoReassembler::handle_packet(std::span<const std::uint8_t> bytes) {
  if (auto packet = parse_rtp_packet(bytes)) return handle_packet(bytes, *packet);
  // The other overload counts the packets it is given, so counting here only when parsing failed
  // keeps the count at one per packet.
  counters_.packets.fetch_add(1);
  return true;
}

bool VideoReassembler::handle_packet(std::span<const std::uint8_t> bytes, const RtpPacket& packet) {
  counters_.packets.fetch_add(1);
  counters_.payload_bytes.fetch_add(packet.payload.size());
  samples_->push(bytes);
  // The sample builder goes first: a frame it completes now lets the fast assembler start on
  // the packet that completed it.
  if (!drain_samples()) return false;
  return assemble(packet);
}

bool VideoReassembler::newer_than_delivered(std::uint32_t timestamp) const {
  return !last_delivered_ || rtp_timestamp_newer(timestamp, *last_delivered_);
}

bool VideoReassembler::drain_samples() {
  // Loops because one packet can release several samples. The timestamp is recorded before
  // delivery, so the fast assembler sees the new state as soon as the loop ends.
  while (std::optional<Sample> sample = samples_->pop()) {
    if (!newer_than_delivered(sample->timestamp)) continue;  // the fast road had it already
    last_delivered_ = sample->timestamp;
    // The comparison also keeps the subtraction below positive: 5 dropped with 2 padding adds 3
    // lost packets, while 2 dropped with 2 padding is no loss.
    const bool lost = sample->dropped > sample->padding;
    if (lost) counters_.lost_packets.fetch_add(sample->dropped - sample->padding);
    auto data = std::make_shared<const std::vector<std::uint8_t>>(std::move(sample->data));
    if (!deliver(std::move(data), sample->timestamp, lost)) return false;
  }
  return true;
}

bool VideoReassembler::assemble(const RtpPacket& packet) {
  // Saved before this packet can overwrite it. A frame that fits in one packet both starts and
  // carries the marker, and would otherwise be compared with itself.
  const std::optional<Marker> previous_marker = last_marker_;
  if (packet.marker) last_marker_ = Marker{packet.sequence_number, packet.timestamp};

  std::span<const std::uint8_t> data;
  bool starts_frame = false;
  const auto& payload = packet.payload;
  if (packet.marker && (payload.size() == 2 || payload.size() == 3) && payload[0] == 0) {
    // A short tail: a one-byte descriptor (no flags) and one or two bytes of frame data.
    data = payload.subspan(1);
  } else {
    const std::optional<Vp8Descriptor> descriptor = parse_vp8_descriptor(payload);
    if (!descriptor) return true;  // left to the sample builder
    data = payload.subspan(descriptor->payload_offset);
    // Later partitions can carry the start flag too, so only partition 0 marks the first packet of
    // a frame.
    starts_frame = descriptor->start && descriptor->partition_index == 0;
  }

  bool take = false;
  if (starts_frame) {
    buffer_.clear();
    // Only a frame that begins right after a delivered one: anything else may lack what the
    // decoder needs, and the sample builder will sort it out.
    if (previous_marker) {
      // The cast keeps the sum in 16 bits: after marker 65535 the next expected number is 0, not
      // 65536. The timestamp test accepts a previous frame delivered by either road.
      take = packet.sequence_number == static_cast<std::uint16_t>(previous_marker->sequence_number + 1) &&
             last_delivered_ == previous_marker->timestamp;
    } else {
      take = !last_delivered_;
    }
  } else {
    take = assembling_ && packet.sequence_number == assembling_->expected_sequence &&
           packet.timestamp == assembling_->timestamp;
  }
  // Cleared before the outcome is known, so a packet that is not taken ends the frame in progress.
  // Bytes left in buffer_ do no harm, since the next frame start clears it.
  assembling_.reset();
  if (!take) return true;

  if (buffer_.size() + data.size() > kMaxAssembledFrame) {
    buffer_.clear();
    return true;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  if (!packet.marker) {
    assembling_ = Assembling{static_cast<std::uint16_t>(packet.sequence_number + 1), packet.timestamp};
    return true;
  }
  // The sample builder may already have delivered this timestamp or a later one.
  if (!newer_than_delivered(packet.timestamp)) {
    buffer_.clear();
    return true;
  }
  last_delivered_ = packet.timestamp;
  auto frame = std::make_shared<const std::vector<std::uint8_t>>(buffer_.begin(), buffer_.end());
  buffer_.clear();  // keeps its capacity for the next frame
  // Lost is false because this road joins only packets with consecutive sequence numbers.
  return deliver(std::move(frame), packet.timestamp, false);
}

bool VideoReassembler::deliver(SharedBytes data, std::uint32_t timestamp, bool lost) {
  ReceivedFrame frame;
  frame.data = std::move(data);
  frame.rtp_timestamp = timestamp;
  frame.ssrc = ssrc_;
  frame.lost = lost;
  return sink_(std::move(frame));
}

}  // namespace qb::rtc
