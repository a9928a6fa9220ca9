// The operator's VP8 frame reassembly for one received video track. Frames come on two roads:
// a fast assembler that builds a frame while its packets arrive in order and delivers it on its
// marker packet, and a sample builder that tolerates reordering and loss but releases a frame
// only once the next one has begun. A frame is delivered only when its RTP timestamp is newer
// than the last delivered one, so each frame reaches the viewer at most once and in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rtc/rtp_packet.h"
#include "rtc/video_frames.h"

namespace qb::rtc {

// The fast assembler's buffer bound: a bigger frame is left to the sample builder.
inline constexpr std::size_t kMaxAssembledFrame = 8 * 1024 * 1024;

// One finished frame out of a sample builder.
struct Sample {
  std::vector<std::uint8_t> data;  // VP8 payloads without descriptors
  std::uint32_t timestamp = 0;
  std::uint16_t dropped = 0;  // packets dropped before this sample
  std::uint16_t padding = 0;  // of those, padding packets
};

// A reordering frame builder: takes copies of RTP packets, gives back finished frames.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Takes a copy of one RTP packet (bytes); a packet the builder cannot use is ignored.
  virtual void push(std::span<const std::uint8_t> packet) = 0;
  // The next finished sample, or nullopt.
  virtual std::optional<Sample> pop() = 0;
};

// The WebRTC stack's VP8 sample builder with the reader's settings: a span of 8192 packets,
// the 90 kHz clock and packets forced out 150 ms behind the newest. That builder keeps no
// count of padding packets, so its samples carry padding 0. Throws Error when the stack refuses.
std::unique_ptr<SampleSource> make_stack_sample_builder();

// Hands one frame to the viewer; false when the viewer's end is gone (the reader then ends).
using FrameSink = std::function<bool(ReceivedFrame)>;

// True for the VP8 media type, ASCII letter case ignored ("video/VP8", "VIDEO/vp8").
bool is_vp8_mime_type(std::string_view mime_type);

class VideoReassembler {
 public:
  // `counters` must outlive the reassembler; `ssrc` is the track's, stamped on every frame.
  VideoReassembler(VideoCounters& counters, std::unique_ptr<SampleSource> samples, std::uint32_t ssrc,
                   FrameSink sink);

  // Handles one RTP packet read from the track (`bytes`, parsed as `packet`). Returns false when
  // the viewer is gone and reading should end.
  bool handle_packet(std::span<const std::uint8_t> bytes, const RtpPacket& packet);
  // Parses `bytes` first; a packet that is not RTP is counted and otherwise ignored.
  bool handle_packet(std::span<const std::uint8_t> bytes);

  std::optional<std::uint32_t> last_delivered() const { return last_delivered_; }

 private:
  struct Marker {
    std::uint16_t sequence_number;
    std::uint32_t timestamp;
  };
  struct Assembling {
    std::uint16_t expected_sequence;
    std::uint32_t timestamp;
  };

  bool drain_samples();
  bool assemble(const RtpPacket& packet);
  bool deliver(SharedBytes data, std::uint32_t timestamp, bool lost);
  bool newer_than_delivered(std::uint32_t timestamp) const;

  VideoCounters& counters_;
  std::unique_ptr<SampleSource> samples_;
  std::uint32_t ssrc_;
  FrameSink sink_;
  std::optional<std::uint32_t> last_delivered_;
  std::optional<Marker> last_marker_;
  std::optional<Assembling> assembling_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace qb::rtc
