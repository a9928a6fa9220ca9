/*
 * Sends encoded frames as RTP packets through the VideoTrack interface, which SenderTrack
 * implements over the real sender. For each sample, deliver_samples moves the RTP clock on by the
 * capture interval, packetizes, writes with pauses where a large keyframe needs them, and then
 * records the time taken. The stream keeps the last capture time, the frame markers and the
 * slow-write count from one call to the next.
 */
#include "call/frame_delivery.h"

#include <algorithm>

#include "base/error.h"
#include "call/session.h"
#include "rtc/rtp_packet.h"

namespace qb::call {

using namespace std::chrono_literals;

std::uint32_t timestamp_ticks(Instant previous, Instant capture) {
  const auto elapsed = capture > previous ? capture - previous : Instant::duration::zero();
  // Frames 33,333 microseconds apart give 33,333 x 90 / 1000 = 2999 ticks. Equal or reversed times
  // give 0, raised to 1 so that two frames never share a timestamp.
  const auto micros =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(micros * 90 / 1000), 1);
}

bool is_burst_keyframe(std::span<const std::uint8_t> sample, std::size_t packets) {
  if (packets < kBurstKeyframePackets || sample.size() < 10) return false;
  return (sample[0] & 1) == 0 && sample[3] == 0x9D && sample[4] == 0x01 && sample[5] == 0x2A;
}

bool burst_pause_due(bool burst, std::size_t index, std::chrono::nanoseconds elapsed) {
  // A keyframe of 100 packets can pause before packets 40 and 80, if less than 6 ms have passed by
  // then; index 0 is excluded because it is a multiple of 40 too.
  return burst && index > 0 && index % kBurstPackets == 0 && elapsed < kBurstWindow;
}

void note_frame_write(PeerStream& stream, std::chrono::nanoseconds took, Instant now) {
  if (took > kSlowFrameWrite) {
    // The count stops at 255 instead of wrapping to 0. Slow, slow, fast, slow, slow counts 1, 2,
    // 1, 2, 3, so the fifth frame starts the hold; a fast frame lowers the count but does not
    // shorten a hold.
    stream.slow_writes = static_cast<std::uint8_t>(std::min(stream.slow_writes + 1, 255));
    if (stream.slow_writes >= 3) stream.slow_until() = now + kSlowHold;
  } else if (stream.slow_writes > 0) {
    --stream.slow_writes;
  }
}

Task<> deliver_samples(PeerStream& stream, const screen::Packets& samples, Instant capture,
                       const SessionClock& clock) {
  if (!stream.track) throw Error("영상 트랙이 없습니다.");
  VideoTrack& track = *stream.track;
  for (const auto& sample : samples) {
    const std::optional<Instant> previous = std::exchange(stream.last_capture, capture);
    // Samples that share one capture time differ by a single tick, since last_capture already
    // equals capture from the second one on.
    if (previous) track.advance(timestamp_ticks(*previous, capture));
    const Instant start = clock.now();
    const auto packets = track.packetize(sample);
    const bool burst = is_burst_keyframe(sample, packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
      if (burst_pause_due(burst, i, clock.now() - start)) co_await clock.sleep_until(clock.now() + kBurstPause);
      const auto parsed = rtc::parse_rtp_packet(packets[i]);
      if (!parsed) throw Error("RTP 패킷을 만들 수 없습니다.");
      track.write(packets[i]);
      stream.last_timestamp = parsed->timestamp;
      // The first packet written marks where the stream starts, and the monitor list is sent again
      // after it. Until then the capture side keeps forcing keyframes.
      if (!stream.since) {
        stream.since = parsed->timestamp;
        stream.monitors_dirty = true;
      }
    }
    stream.keyframe_needed = false;
    const Instant end = clock.now();
    // The measured time includes packetizing and the burst pauses.
    note_frame_write(stream, end - start, end);
  }
}

namespace {

class SenderTrack final : public VideoTrack {
 public:
  explicit SenderTrack(std::shared_ptr<rtc::VideoSender> sender) : sender_(std::move(sender)) {}
  void advance(std::uint32_t ticks) override { sender_->skip_samples(ticks); }
  std::vector<std::vector<std::uint8_t>> packetize(std::span<const std::uint8_t> frame) override {
    // Passes 0 samples because advance alone moves the timestamp.
    return sender_->packetize(frame, 0);
  }
  void write(std::span<const std::uint8_t> packet) override { sender_->write_packet(packet); }

 private:
  std::shared_ptr<rtc::VideoSender> sender_;
};

}  // namespace

std::shared_ptr<VideoTrack> sender_track(std::shared_ptr<rtc::VideoSender> sender) {
  return std::make_shared<SenderTrack>(std::move(sender));
}

}  // namespace qb::call
