// Writing encoded frames to an operator's video track: RTP timestamps that follow the capture
// times, short pauses inside a large keyframe so that it does not leave in one burst, the frame
// markers of the stream, and the count of slow writes that marks an operator as struggling.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/runtime.h"
#include "call/peer_stream.h"
#include "rtc/peer_connection.h"
#include "screen/display_encoder.h"

namespace qb::call {

struct SessionClock;

// A keyframe of this many packets or more is written in bursts.
inline constexpr std::size_t kBurstKeyframePackets = 49;
inline constexpr std::size_t kBurstPackets = 40;
// Bursts are paused only during the first part of a frame.
inline constexpr std::chrono::milliseconds kBurstWindow{6};
inline constexpr std::chrono::milliseconds kBurstPause{1};
// A frame whose writes take longer counts as a slow write.
inline constexpr std::chrono::milliseconds kSlowFrameWrite{35};
inline constexpr std::chrono::seconds kSlowHold{4};

// The 90 kHz ticks between two capture instants: whole microseconds x 90 / 1000, at least 1.
std::uint32_t timestamp_ticks(Instant previous, Instant capture);

// True for a VP8 key frame (RFC 6386 frame tag and start code) of `packets` packets that must be
// written in bursts.
bool is_burst_keyframe(std::span<const std::uint8_t> sample, std::size_t packets);

// Whether the write of packet `index` of a burst keyframe waits first, `elapsed` after the
// frame's packetizing started.
bool burst_pause_due(bool burst, std::size_t index, std::chrono::nanoseconds elapsed);

// Counts one frame's write time into the stream's slow-write record.
void note_frame_write(PeerStream& stream, std::chrono::nanoseconds took, Instant now);

// Writes every sample (one encoded frame each, captured at `capture`) to the stream's track,
// pausing and timing through `clock`. The first packetizer or write error is thrown; what was
// written stays written.
Task<> deliver_samples(PeerStream& stream, const screen::Packets& samples, Instant capture, const SessionClock& clock);

// The real track: the operator's VP8 sender of its peer connection.
std::shared_ptr<VideoTrack> sender_track(std::shared_ptr<rtc::VideoSender> sender);

}  // namespace qb::call
