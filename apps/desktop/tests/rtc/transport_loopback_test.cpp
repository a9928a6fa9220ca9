// The transport's rules over a real pair of peer connections on loopback: frames the host's
// packetizer sends are reassembled on the operator's side, and the operator's keyframe requests
// and receiver reports reach the host's feedback cell.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rtc/rtc_packets.h"
#include "rtc/sender_feedback.h"
#include "rtc/video_reassembly.h"
#include "rtcstack/test_peer.h"

namespace qb::rtc {
namespace {

namespace rt = qb::rtcstack_test;
using Bytes = std::vector<std::uint8_t>;

// Polls `pred` every 5 ms for at most `limit`.
template <class Pred>
bool poll(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The operator's reader: the reassembler fed from the track's reader thread.
struct OperatorVideo {
  VideoCounters counters;
  std::mutex mutex;
  std::vector<ReceivedFrame> frames;
  VideoReassembler reassembler{counters, make_stack_sample_builder(), 0, [this](ReceivedFrame frame) {
                                 std::lock_guard lock(mutex);
                                 frames.push_back(std::move(frame));
                                 return true;
                               }};

  static int on_packet(void* user, const std::uint8_t* data, std::size_t len, const rtcstack_rtp_header*) noexcept {
    try {
      static_cast<OperatorVideo*>(user)->reassembler.handle_packet({data, len});
    } catch (...) {
    }
    return 1;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

// The host's reader of the operator's RTCP.
struct HostFeedback {
  SenderFeedback feedback;
  SenderRtcpReader reader{feedback};
  static int on_rtcp(void* user, const std::uint8_t* data, std::size_t len, int, const rtcstack_rtcp_packet*,
                     std::size_t, const rtcstack_report_block*, std::size_t) noexcept {
    static_cast<HostFeedback*>(user)->reader.handle_compound({data, len});
    return 1;
  }
};

TEST(TransportLoopback, FramesAreReassembledAndFeedbackReachesTheSender) {
  // Declared before the peers: the connections close (and their callbacks stop) first.
  OperatorVideo received;
  HostFeedback host_feedback;
  rt::TestPeer host, op;
  op.sink.auto_read = false;

  rt::Error e;
  rt::Handle track, sender, packetizer;
  rtcstack_codec_capability vp8{rt::str("video/VP8"), 0, 0, rt::str("")};
  rt::check(rtcstack_track_local_new(&vp8, rt::str("screen"), rt::str("quillbeam"), track.out(), e), e, "track");
  rt::check(rtcstack_pc_add_track(host.pc.get(), track.get(), sender.out(), e), e, "add track");
  rt::check(rtcstack_sender_read_rtcp(sender.get(), 1500, &HostFeedback::on_rtcp, nullptr, &host_feedback, e), e,
            "read rtcp");
  rt::check(rtcstack_packetizer_new_vp8(1200, 0, 0, 1, 90000, packetizer.out(), e), e, "packetizer");
  rt::negotiate(host, op);
  ASSERT_TRUE(host.wait_connected());
  ASSERT_TRUE(op.wait_connected());

  std::map<std::uint32_t, Bytes> sent;  // by RTP timestamp
  bool reading = false;
  std::uint32_t ssrc = 0;
  // Frames flow until 20 were reassembled (bounded: ten seconds of video at 30 a second).
  for (int i = 0; i < 300 && received.count() < 20; ++i) {
    Bytes frame(4000 + 700 * (i % 5));
    for (std::size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<std::uint8_t>(k * 7 + i);
    rtcstack_packet_list list{};
    rt::check(rtcstack_packetizer_packetize(packetizer.get(), frame.data(), frame.size(), 3000, &list, e), e,
              "packetize");
    for (std::size_t p = 0; p < list.count; ++p) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(list.packets[p].data);
      if (p == 0) sent[parse_rtp_packet({bytes, list.packets[p].len})->timestamp] = frame;
      rt::check(rtcstack_track_local_write_rtp(track.get(), bytes, list.packets[p].len, e), e, "write");
    }
    rtcstack_packet_list_free(&list);
    if (!reading && !op.sink.read([&] { return op.sink.tracks.empty(); })) {
      rt::TrackSeen seen = op.sink.read([&] { return op.sink.tracks[0]; });
      ASSERT_TRUE(is_vp8_mime_type(seen.mime_type));
      ssrc = seen.ssrc;
      rt::check(rtcstack_track_remote_read(seen.handle, &OperatorVideo::on_packet, nullptr, &received, e), e, "read");
      reading = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ASSERT_GE(received.count(), 20u);
  {
    std::lock_guard lock(received.mutex);
    for (std::size_t i = 0; i < received.frames.size(); ++i) {
      const ReceivedFrame& f = received.frames[i];
      auto it = sent.find(f.rtp_timestamp);
      ASSERT_NE(it, sent.end()) << "frame " << i;
      EXPECT_EQ(*f.data, it->second) << "frame " << i;
      EXPECT_FALSE(f.lost);
      if (i > 0) {
        EXPECT_TRUE(rtp_timestamp_newer(f.rtp_timestamp, received.frames[i - 1].rtp_timestamp));
      }
    }
  }
  EXPECT_GT(received.counters.packets.load(), 20u);

  // A keyframe request from the operator raises the host's flag.
  ASSERT_EQ(rtcstack_pc_write_pli(op.pc.get(), ssrc, e), RTCSTACK_OK) << e.text();
  EXPECT_TRUE(poll([&] { return host_feedback.feedback.keyframe_requested.load() == 1; }));
  // A receiver report with 20/256 lost raises the loss step.
  Bytes report;
  testing::receiver_report(report, {{ssrc, 20, 0}});
  ASSERT_EQ(rtcstack_pc_write_rtcp(op.pc.get(), report.data(), report.size(), e), RTCSTACK_OK) << e.text();
  EXPECT_TRUE(poll([&] { return host_feedback.feedback.loss_step.load() >= 1; }));
}

}  // namespace
}  // namespace qb::rtc
