// C++ ownership and asynchronous waits over the bridge's peer connections: a PeerConnection
// built with the program's media settings, its data channels, the host's local video sender and
// the readers of remote video and of the sender's RTCP. The stack's callbacks run on its own
// threads; everything they need is kept alive by the connection until it has been closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "rtc/peer_configuration.h"

namespace qb::rtc {

namespace detail {
struct ConnectionCore;
}

// The standard peer-connection states, numbered as the session reads them.
enum class PeerState : int { unspecified = 0, fresh = 1, connecting, connected, disconnected, failed, closed };

// The selected ICE candidate pair: none yet, a direct pair, or one that runs through a relay.
enum class PathKind : int { searching = 0, direct = 1, relay = 2 };

// Keeps host candidates on loopback (127.0.0.0/8, no multicast DNS, UDP over IPv4) for every
// connection built afterwards. Only the test-server build and the tests turn it on, so that peer
// traffic of a local test never uses another interface.
void keep_peer_traffic_on_loopback(bool on);

// What a data channel hands to its owner; both run on the stack's threads. `message` may wait
// (for queue room): the stack delivers the channel's next message only after it returned.
struct ChannelHandlers {
  std::function<void()> open;  // the channel is open (at once when it already is)
  std::function<void(std::span<const std::uint8_t> bytes, bool is_text)> message;
};

class DataChannel {
 public:
  DataChannel(std::shared_ptr<detail::ConnectionCore> core, std::uint64_t handle, std::string label);
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;
  ~DataChannel();

  const std::string& label() const { return label_; }
  bool is_open() const;
  // True once the channel has closed (or its connection has gone).
  bool is_closed() const;
  // Installs the handlers; once per channel. Messages that arrived before are delivered then.
  void set_handlers(ChannelHandlers handlers);
  // Queues one message; throws Error when the stack refuses (the channel is not open).
  void send(std::span<const std::uint8_t> bytes, bool is_text);
  void send_text(std::string_view text);
  // Bytes queued and not yet sent.
  std::uint64_t buffered_amount() const;
  // Starts closing the channel; throws Error when the stack refuses.
  void close();
  // Raised when the channel's connection starts closing.
  std::shared_ptr<const OneShotFlag> closing_flag() const;

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
  std::uint64_t handle_;
  std::string label_;
};

using DataChannelPtr = std::shared_ptr<DataChannel>;

// Reads one packet (its bytes) on a reader thread of the stack; false ends the reading.
using PacketReader = std::function<bool(std::span<const std::uint8_t> packet)>;

// A remote track as it arrives.
struct RemoteTrackInfo {
  std::string mime_type;  // e.g. "video/VP8"
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
};

// What the connection hands to its owner, on the stack's threads.
struct PeerHandlers {
  // A channel the peer announced. Must not wait for long (post the work elsewhere).
  std::function<void(DataChannelPtr)> data_channel;
  // A remote track: returns the reader for its RTP packets, or an empty reader to leave it unread.
  // `closing` is raised when the connection starts closing: a reader waiting for room gives up.
  std::function<PacketReader(const RemoteTrackInfo&, std::shared_ptr<const OneShotFlag> closing)> track;
};

// The host's video track with its VP8 packetizer: frames in, RTP packets out on every connection
// the track was added to.
class VideoSender {
 public:
  // Track "screen" of stream "quillbeam", codec "video/VP8"; a packetizer with `mtu`, payload
  // type and SSRC 0 (the track stamps the negotiated ones), the picture ID in every descriptor,
  // a random first sequence number and the 90 kHz clock. Throws Error when the stack refuses.
  VideoSender();
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;
  ~VideoSender();

  std::uint64_t track() const { return track_; }
  // Splits one encoded frame into packets and writes them; returns the number of packets.
  std::size_t write_frame(std::span<const std::uint8_t> frame, std::uint32_t samples);
  // Advances the RTP timestamp without sending.
  void skip_samples(std::uint32_t samples);
  // Splits one encoded frame into RTP packets stamped with the current timestamp, then advances
  // it by `samples`; the caller writes them, so that it can pace them.
  std::vector<std::vector<std::uint8_t>> packetize(std::span<const std::uint8_t> frame, std::uint32_t samples);
  // Writes one RTP packet to the track.
  void write_packet(std::span<const std::uint8_t> packet);

 private:
  std::uint64_t track_ = 0;
  std::uint64_t packetizer_ = 0;
};

inline constexpr std::uint16_t kVideoMtu = 1200;
inline constexpr std::uint32_t kVideoClockRate = 90000;

class PeerConnection {
 public:
  // Builds a connection with the program's media engine (the stack's default codecs, "nack" and
  // "nack pli" video feedback, transport-wide congestion control), its RTP stages (NACK generator
  // of 64 packets every 100 ms, NACK responder of 64, receiver and sender reports, transport-wide
  // feedback) and `configuration`. `executor` is where the connection's own waits resume. Throws
  // Error with the stack's message.
  static std::shared_ptr<PeerConnection> create(const Executor& executor, const PeerConfiguration& configuration,
                                                PeerHandlers handlers);
  explicit PeerConnection(std::shared_ptr<detail::ConnectionCore> core);
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;
  ~PeerConnection();

  PeerState state() const;
  bool signaling_stable() const;
  // Reads the selected candidate pair.
  PathKind path() const;

  // Session descriptions travel as the JSON text {"type": ..., "sdp": ...}. Each throws Error with
  // the stack's message.
  std::string create_offer(bool ice_restart);
  std::string create_answer();
  void set_local_description(std::string_view description);
  void set_remote_description(std::string_view description);
  // The pending local description, else the current one, with every gathered candidate.
  std::optional<std::string> local_description();
  // Waits until ICE gathering is complete (true) or `limit` passed (false); throws Error when the
  // connection is closed first.
  Task<bool> gathering_complete(Clock::duration limit);

  DataChannelPtr create_data_channel(std::string_view label);
  // Adds the host's video track; starts `rtcp` on the sender's incoming RTCP (compound packets)
  // right away. `rtcp` runs on a reader thread of the stack until it returns false or the
  // connection closes.
  void add_video(const VideoSender& video, PacketReader rtcp);
  // Asks the remote sender of `media_ssrc` for a keyframe.
  void request_keyframe(std::uint32_t media_ssrc);

  // Closes the connection on a blocking thread and waits until no callback of it runs any more.
  // Closing twice is no error.
  Task<> close();
  // True once close() has begun: readers waiting for queue room give up then.
  bool closing() const;
  std::shared_ptr<const OneShotFlag> closing_flag() const;
  // Where the connection's own waits resume.
  const Executor& executor() const;

 private:
  std::shared_ptr<detail::ConnectionCore> core_;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

}  // namespace qb::rtc
