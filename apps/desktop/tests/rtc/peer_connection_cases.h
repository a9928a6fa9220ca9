// Two PeerConnections in one process talking over 127.0.0.1, driven through the C++ layer:
// complete descriptions and the gathering wait, announced channels and their handlers, message
// order and size, ICE restart, the host's video sender and the readers on both ends, closing.
// Included by the native test program and by the Windows one, so the same cases run under the
// sanitizers and under Wine.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "rtc/peer_configuration.h"
#include "rtc/peer_connection.h"
#include "rtc/peer_negotiation.h"
#include "rtc/rtp_packet.h"
#include "rtc/sender_feedback.h"
#include "rtc/video_reassembly.h"
#include "rtcstack/test_peer.h"

namespace qb::rtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous: under Wine a connection takes a few hundred milliseconds, and CI machines are busy.
constexpr auto kWait = 30s;

// Checks `pred` every 5 ms on the test thread until it holds or `limit` passed.
template <class Pred>
bool poll(Pred&& pred, std::chrono::milliseconds limit = kWait) {
  const auto deadline = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes that differ from message to message and position to position (printable, so that they
// also serve as text).
Bytes pattern(std::size_t len, unsigned seed) {
  Bytes out(len);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>('!' + (x >> 24) % 90);
  }
  return out;
}

struct Message {
  Bytes data;
  bool is_text = false;
};

// What one channel's handlers saw; filled on the stack's threads.
struct ChannelLog {
  std::mutex mutex;
  int opens = 0;
  std::vector<Message> messages;

  int open_count() {
    std::lock_guard lock(mutex);
    return opens;
  }
  std::size_t message_count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  std::vector<Message> snapshot() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

ChannelHandlers record_into(const std::shared_ptr<ChannelLog>& log) {
  ChannelHandlers handlers;
  handlers.open = [log] {
    std::lock_guard lock(log->mutex);
    ++log->opens;
  };
  handlers.message = [log](std::span<const std::uint8_t> bytes, bool is_text) {
    Message m{Bytes(bytes.begin(), bytes.end()), is_text};
    std::lock_guard lock(log->mutex);
    log->messages.push_back(std::move(m));
  };
  return handlers;
}

// What the operator's remote-track reader made of the packets: the frames it reassembled.
struct VideoLog {
  std::mutex mutex;
  std::size_t read_limit = 0;  // the reader asks to stop after this many packets (0: never)
  std::size_t reads = 0;
  std::shared_ptr<const OneShotFlag> closing;
  std::vector<RemoteTrackInfo> tracks;
  std::vector<ReceivedFrame> frames;
  VideoCounters counters;
  std::unique_ptr<VideoReassembler> reassembler;

  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

// What the connection-level handlers of one side saw.
struct Seen {
  std::mutex mutex;
  std::vector<DataChannelPtr> channels;  // announced by the peer, in arrival order
  std::shared_ptr<VideoLog> video = std::make_shared<VideoLog>();

  std::size_t channel_count() {
    std::lock_guard lock(mutex);
    return channels.size();
  }
  DataChannelPtr channel(std::size_t i) {
    std::lock_guard lock(mutex);
    return i < channels.size() ? channels[i] : nullptr;
  }
};

PeerHandlers record_handlers(const std::shared_ptr<Seen>& seen) {
  PeerHandlers handlers;
  handlers.data_channel = [seen](DataChannelPtr channel) {
    std::lock_guard lock(seen->mutex);
    seen->channels.push_back(std::move(channel));
  };
  handlers.track = [seen](const RemoteTrackInfo& info, std::shared_ptr<const OneShotFlag> closing) -> PacketReader {
    auto video = seen->video;
    {
      std::lock_guard lock(video->mutex);
      video->tracks.push_back(info);
      video->closing = std::move(closing);
      if (!is_vp8_mime_type(info.mime_type)) return {};
      // The sink runs inside handle_packet, which the reader below calls with the mutex held;
      // the log owns the reassembler, so a plain pointer back to it suffices.
      VideoLog* log = video.get();
      video->reassembler = std::make_unique<VideoReassembler>(
          video->counters, make_stack_sample_builder(), info.ssrc, [log](ReceivedFrame frame) {
            log->frames.push_back(std::move(frame));
            return true;
          });
    }
    return [video](std::span<const std::uint8_t> packet) {
      std::lock_guard lock(video->mutex);
      ++video->reads;
      return video->reassembler->handle_packet(packet) && video->reads != video->read_limit;
    };
  };
  return handlers;
}

// The candidate addresses written into a description.
std::vector<std::string> candidate_addresses(const std::string& description) {
  std::vector<std::string> out;
  for (const auto& c : rtcstack_test::candidates_of(description)) out.push_back(c.address);
  return out;
}

using rtcstack_test::sdp_lines;
using rtcstack_test::ufrag_of;

using testing::complete_local;
using testing::Descriptions;
using testing::kGatheringLimit;
using testing::negotiate;

// One end of a pair: the connection and what its handlers saw.
struct Side {
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  PeerConnectionPtr pc;
};

class PeerConnectionPair : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keep_peer_traffic_on_loopback(true); }

  PeerConnectionPair() {
    host.pc = PeerConnection::create(rt.executor(), PeerConfiguration{}, record_handlers(host.seen));
    op.pc = PeerConnection::create(rt.executor(), PeerConfiguration{}, record_handlers(op.seen));
  }
  // Closes both ends even when a test stopped half-way, so that no callback outlives it.
  ~PeerConnectionPair() override {
    for (Side* side : {&host, &op}) {
      if (side->pc) rt.block_on(side->pc->close());
    }
  }

  Descriptions negotiate_pair(bool ice_restart = false) {
    Descriptions d;
    rt.block_on(negotiate(host.pc, op.pc, ice_restart, &d));
    return d;
  }
  bool both_connected() {
    return poll([&] {
      return host.pc->state() == PeerState::connected && op.pc->state() == PeerState::connected;
    });
  }
  // The channel the operator received with this label, once it is there.
  DataChannelPtr announced(const std::string& label) {
    DataChannelPtr found;
    poll([&] {
      std::lock_guard lock(op.seen->mutex);
      for (const auto& c : op.seen->channels) {
        if (c->label() == label) found = c;
      }
      return found != nullptr;
    });
    return found;
  }

  Runtime rt{2};
  Side host, op;
};

TEST_F(PeerConnectionPair, CompleteDescriptionsConnectOnLoopback) {
  auto input = host.pc->create_data_channel("input-v1");
  EXPECT_EQ(PeerState::fresh, host.pc->state());
  EXPECT_EQ(PathKind::searching, host.pc->path());
  EXPECT_EQ(std::nullopt, host.pc->local_description());

  Descriptions d = negotiate_pair();
  EXPECT_EQ("offer", nlohmann::json::parse(d.offer).at("type"));
  EXPECT_EQ("answer", nlohmann::json::parse(d.answer).at("type"));
  // No trickle: every candidate is in the description itself, on loopback only.
  for (const std::string* description : {&d.offer, &d.answer}) {
    auto addresses = candidate_addresses(*description);
    ASSERT_FALSE(addresses.empty()) << *description;
    for (const auto& a : addresses) EXPECT_EQ("127.0.0.1", a);
    EXPECT_FALSE(sdp_lines(*description, "a=end-of-candidates").empty());
  }

  ASSERT_TRUE(both_connected());
  EXPECT_TRUE(host.pc->signaling_stable());
  EXPECT_TRUE(op.pc->signaling_stable());
  EXPECT_EQ(PathKind::direct, host.pc->path());
  EXPECT_EQ(PathKind::direct, op.pc->path());
  EXPECT_FALSE(host.pc->closing());
}

TEST_F(PeerConnectionPair, AnnouncedChannelsOpenAndKeepMessagesInOrder) {
  auto host_input_log = std::make_shared<ChannelLog>();
  auto host_files_log = std::make_shared<ChannelLog>();
  auto input = host.pc->create_data_channel("input-v1");
  auto files = host.pc->create_data_channel("files-v1");
  EXPECT_EQ("input-v1", input->label());
  EXPECT_FALSE(input->is_open());
  input->set_handlers(record_into(host_input_log));
  files->set_handlers(record_into(host_files_log));

  negotiate_pair();
  ASSERT_TRUE(both_connected());
  // Installed before the channel opened: the open handler runs when it does, once.
  ASSERT_TRUE(poll([&] { return host_input_log->open_count() == 1 && host_files_log->open_count() == 1; }));
  EXPECT_TRUE(input->is_open());

  DataChannelPtr op_input = announced("input-v1");
  DataChannelPtr op_files = announced("files-v1");
  ASSERT_NE(nullptr, op_input);
  ASSERT_NE(nullptr, op_files);
  EXPECT_EQ(2u, op.seen->channel_count());
  EXPECT_EQ(0u, host.seen->channel_count()) << "the host's own channels are not announced to it";
  ASSERT_TRUE(poll([&] { return op_input->is_open() && op_files->is_open(); }));

  // Messages sent before the operator installs its handlers wait for them, in order. Text and
  // binary alternate, on two channels at once.
  constexpr int kCount = 100;
  std::vector<Message> sent_input, sent_files;
  for (int i = 0; i < kCount; ++i) {
    Message a{bytes_of("input " + std::to_string(i)), i % 2 == 0};
    Message b{pattern(1 + i * 37, i), i % 3 == 0};
    input->send(a.data, a.is_text);
    files->send(b.data, b.is_text);
    sent_input.push_back(std::move(a));
    sent_files.push_back(std::move(b));
  }
  auto op_input_log = std::make_shared<ChannelLog>();
  auto op_files_log = std::make_shared<ChannelLog>();
  // Installed after the channel opened: the open handler still runs, once.
  op_input->set_handlers(record_into(op_input_log));
  op_files->set_handlers(record_into(op_files_log));
  ASSERT_TRUE(poll([&] { return op_input_log->open_count() == 1 && op_files_log->open_count() == 1; }));
  ASSERT_TRUE(poll([&] { return op_input_log->message_count() == kCount && op_files_log->message_count() == kCount; }));
  auto check = [](const std::vector<Message>& sent, const std::vector<Message>& got) {
    ASSERT_EQ(sent.size(), got.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].data, got[i].data) << "message " << i;
      EXPECT_EQ(sent[i].is_text, got[i].is_text) << "message " << i;
    }
  };
  check(sent_input, op_input_log->snapshot());
  check(sent_files, op_files_log->snapshot());

  // The other way, with an empty message among them.
  op_input->send_text("");
  op_input->send_text("{\"type\":\"ping\"}");
  ASSERT_TRUE(poll([&] { return host_input_log->message_count() == 2; }));
  auto back = host_input_log->snapshot();
  EXPECT_TRUE(back[0].data.empty());
  EXPECT_TRUE(back[0].is_text);
  EXPECT_EQ(bytes_of("{\"type\":\"ping\"}"), back[1].data);
  EXPECT_EQ(1, op_input_log->open_count());
  EXPECT_EQ(1, host_input_log->open_count());
}

TEST_F(PeerConnectionPair, LargeMessagesArriveWhole) {
  auto files = host.pc->create_data_channel("files-v1");
  negotiate_pair();
  DataChannelPtr op_files = announced("files-v1");
  ASSERT_NE(nullptr, op_files);
  auto log = std::make_shared<ChannelLog>();
  op_files->set_handlers(record_into(log));
  ASSERT_TRUE(poll([&] { return files->is_open(); }));

  // The largest message the session forwards, and the largest the stack receives.
  const std::vector<Message> sent = {{pattern(16384, 1), false}, {pattern(65535, 2), false},
                                     {pattern(16384, 3), true}, {pattern(65535, 4), true}};
  for (const auto& m : sent) files->send(m.data, m.is_text);
  ASSERT_TRUE(poll([&] { return log->message_count() == sent.size(); }));
  auto got = log->snapshot();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].data.size(), got[i].data.size()) << "message " << i;
    EXPECT_TRUE(sent[i].data == got[i].data) << "message " << i;
    EXPECT_EQ(sent[i].is_text, got[i].is_text) << "message " << i;
  }
  EXPECT_TRUE(op_files->is_open());
}

TEST_F(PeerConnectionPair, IceRestartRenewsCredentialsAndReconnects) {
  auto input = host.pc->create_data_channel("input-v1");
  Descriptions first = negotiate_pair();
  ASSERT_TRUE(both_connected());
  const std::string ufrag = ufrag_of(first.offer);
  ASSERT_FALSE(ufrag.empty());
  // The channel is announced before the restart: an announcement in flight while the path
  // changes waits for the transport's retransmission, which can take long on a busy machine.
  DataChannelPtr op_input = announced("input-v1");
  ASSERT_NE(nullptr, op_input);
  // Without a restart the credentials stay.
  EXPECT_EQ(ufrag, ufrag_of(host.pc->create_offer(false)));

  Descriptions renewed = negotiate_pair(/*ice_restart=*/true);
  EXPECT_NE(ufrag, ufrag_of(renewed.offer));
  EXPECT_NE(ufrag_of(first.answer), ufrag_of(renewed.answer));
  EXPECT_FALSE(candidate_addresses(renewed.offer).empty());
  ASSERT_TRUE(both_connected());
  EXPECT_TRUE(host.pc->signaling_stable());

  auto log = std::make_shared<ChannelLog>();
  op_input->set_handlers(record_into(log));
  ASSERT_TRUE(poll([&] { return input->is_open(); }));
  input->send_text("after the restart");
  ASSERT_TRUE(poll([&] { return log->message_count() == 1; }));
  EXPECT_EQ(bytes_of("after the restart"), log->snapshot()[0].data);
}

// The gathering wait, in its own task on the runtime: true when complete, false at the limit.
Task<> wait_gathering(PeerConnectionPtr pc, Clock::duration limit, std::optional<bool>* result) {
  *result = co_await pc->gathering_complete(limit);
}

TEST_F(PeerConnectionPair, GatheringWaitReturnsWhenCompleteAlreadyAndIsBounded) {
  auto input = host.pc->create_data_channel("input-v1");
  // Nothing set, so nothing gathers: the wait ends at its limit.
  std::optional<bool> result;
  rt.block_on(wait_gathering(host.pc, 200ms, &result));
  EXPECT_EQ(false, result);

  host.pc->set_local_description(host.pc->create_offer(false));
  result.reset();
  rt.block_on(wait_gathering(host.pc, kGatheringLimit, &result));
  ASSERT_EQ(true, result);
  const std::optional<std::string> complete = host.pc->local_description();
  ASSERT_TRUE(complete.has_value());
  EXPECT_FALSE(candidate_addresses(*complete).empty());

  // Complete before the wait is armed: the completion is not missed, even with a limit the
  // test would otherwise run into.
  for (int i = 0; i < 3; ++i) {
    result.reset();
    rt.block_on(wait_gathering(host.pc, kWait, &result));
    EXPECT_EQ(true, result);
  }
  EXPECT_EQ(complete, host.pc->local_description());
}

// Waits for gathering that never starts while another task closes the connection.
Task<> close_during_wait(PeerConnectionPtr pc, std::string* error) {
  auto ex = co_await asio::this_coro::executor;
  spawn_task(ex, [](PeerConnectionPtr pc) -> Task<> {
    co_await sleep_for(100ms);
    co_await pc->close();
  }(pc));
  try {
    co_await pc->gathering_complete(kWait);
    *error = "no error";
  } catch (const Error& e) {
    *error = e.message();
  }
}

TEST_F(PeerConnectionPair, ClosingEndsTheGatheringWaitWithAnError) {
  std::string error;
  rt.block_on(close_during_wait(host.pc, &error));
  EXPECT_NE("no error", error);
  EXPECT_FALSE(error.empty());
  // The wait ends as soon as closing begins; the close itself finishes in its own task.
  EXPECT_TRUE(poll([&] { return host.pc->state() == PeerState::closed; }));
  // A wait armed after closing fails as well, at once.
  std::optional<bool> result;
  EXPECT_THROW(rt.block_on(wait_gathering(host.pc, kWait, &result)), Error);
  EXPECT_EQ(std::nullopt, result);
}

TEST_F(PeerConnectionPair, RefusedCallsThrowTheStacksMessage) {
  try {
    op.pc->create_answer();
    ADD_FAILURE() << "an answer without a remote description";
  } catch (const Error& e) {
    EXPECT_FALSE(e.message().empty());
    EXPECT_EQ(std::string::npos, e.message().find("answer failed")) << e.message();
  }
  EXPECT_THROW(op.pc->set_remote_description("not a description"), Error);
  EXPECT_THROW(op.pc->set_local_description("{\"type\":\"answer\",\"sdp\":\"v=0\"}"), Error);

  // A channel that is not open yet refuses to send; its handlers go in once only.
  auto input = host.pc->create_data_channel("input-v1");
  EXPECT_THROW(input->send_text("too early"), Error);
  input->set_handlers({});
  EXPECT_THROW(input->set_handlers({}), Error);
  EXPECT_EQ(0u, input->buffered_amount());
}

// The host's sender and the operator's reader, through the handlers the connections got.
struct HostVideo {
  VideoSender sender;
  SenderFeedback feedback;
  std::mutex mutex;
  SenderRtcpReader reader{feedback};
  std::map<RtcpKind, int> seen;  // RTCP packets by kind
  RtcpBatch batch;

  PacketReader rtcp_reader() {
    return [this](std::span<const std::uint8_t> compound) {
      std::lock_guard lock(mutex);
      if (parse_rtcp(compound, batch)) {
        for (const auto& p : batch.packets) ++seen[p.kind];
      }
      reader.handle_compound(compound);
      return true;
    };
  }
  int count(RtcpKind kind) {
    std::lock_guard lock(mutex);
    return seen[kind];
  }
};

TEST_F(PeerConnectionPair, VideoFramesReachTheRemoteReaderAndFeedbackTheSender) {
  auto video = std::make_shared<HostVideo>();
  auto input = host.pc->create_data_channel("input-v1");
  host.pc->add_video(video->sender, video->rtcp_reader());
  Descriptions d = negotiate_pair();
  ASSERT_TRUE(both_connected());

  // The media settings as the offer states them: VP8 among the video codecs, with generic NACK,
  // picture loss indication and transport-wide feedback, and the transport-wide sequence
  // number extension.
  std::string vp8;
  for (const auto& line : sdp_lines(d.offer, "a=rtpmap:")) {
    if (line.find(" VP8/90000") != std::string::npos) vp8 = line.substr(0, line.find(' '));
  }
  ASSERT_FALSE(vp8.empty()) << d.offer;
  auto feedback = sdp_lines(d.offer, "a=rtcp-fb:" + vp8 + " ");
  for (auto& f : feedback) f.erase(f.find_last_not_of(' ') + 1);  // "nack " has no parameter
  for (const char* type : {"nack", "nack pli", "transport-cc"}) {
    EXPECT_NE(feedback.end(), std::find(feedback.begin(), feedback.end(), type)) << type;
  }
  bool twcc_extension = false;
  for (const auto& line : sdp_lines(d.offer, "a=extmap:")) {
    twcc_extension |= line.find("transport-wide-cc") != std::string::npos;
  }
  EXPECT_TRUE(twcc_extension);
  EXPECT_FALSE(sdp_lines(d.offer, "a=msid:quillbeam screen").empty()) << d.offer;

  std::map<std::uint32_t, Bytes> sent;  // frames by RTP timestamp
  std::shared_ptr<VideoLog> received = op.seen->video;
  // Frames flow until 20 were reassembled (bounded: ten seconds of video at 30 a second).
  for (int i = 0; i < 300 && received->frame_count() < 20; ++i) {
    Bytes frame = pattern(3000 + 900 * (i % 4), i);
    EXPECT_GE(video->sender.write_frame(frame, kVideoClockRate / 30), 3u);
    sent.emplace(static_cast<std::uint32_t>(i), std::move(frame));
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_GE(received->frame_count(), 20u);
  {
    std::lock_guard lock(received->mutex);
    ASSERT_EQ(1u, received->tracks.size());
    EXPECT_EQ("video/VP8", received->tracks[0].mime_type);
    EXPECT_NE(0u, received->tracks[0].payload_type);
    // The timestamps advance by the samples given with each frame, so a frame's index follows
    // from its distance to the first one written.
    const std::uint32_t step = kVideoClockRate / 30;
    std::optional<std::uint32_t> base;
    for (std::size_t i = 0; i < received->frames.size(); ++i) {
      const ReceivedFrame& f = received->frames[i];
      EXPECT_EQ(received->tracks[0].ssrc, f.ssrc);
      EXPECT_FALSE(f.lost) << "frame " << i;
      if (!base) {
        // The first frame that arrived: find which one it was by its content.
        for (const auto& [index, bytes] : sent) {
          if (bytes == *f.data) base = f.rtp_timestamp - index * step;
        }
        ASSERT_TRUE(base.has_value()) << "frame " << i << " matches nothing sent";
      }
      const std::uint32_t index = (f.rtp_timestamp - *base) / step;
      ASSERT_TRUE(sent.count(index)) << "frame " << i;
      EXPECT_TRUE(sent[index] == *f.data) << "frame " << i;
    }
  }
  EXPECT_GT(received->counters.packets.load(), 60u);

  // The operator's stack sends receiver reports for the stream on its own.
  EXPECT_TRUE(poll([&] { return video->count(RtcpKind::receiver_report) > 0; }));
  EXPECT_EQ(0, video->count(RtcpKind::picture_loss));
  EXPECT_FALSE(video->feedback.take_keyframe_request());
  // A keyframe request from the operator reaches the host's reader.
  const std::uint32_t ssrc = [&] {
    std::lock_guard lock(received->mutex);
    return received->tracks[0].ssrc;
  }();
  op.pc->request_keyframe(ssrc);
  EXPECT_TRUE(poll([&] { return video->count(RtcpKind::picture_loss) == 1; }));
  EXPECT_TRUE(video->feedback.take_keyframe_request());
  EXPECT_FALSE(video->feedback.take_keyframe_request());

  // Closing raises the flag a reader waiting for room looks at.
  std::shared_ptr<const OneShotFlag> closing = [&] {
    std::lock_guard lock(received->mutex);
    return received->closing;
  }();
  ASSERT_NE(nullptr, closing);
  EXPECT_FALSE(closing->load());
  rt.block_on(op.pc->close());
  EXPECT_TRUE(closing->load());
}

TEST_F(PeerConnectionPair, ARemoteTrackReaderEndsWhenItSaysSo) {
  VideoSender sender;
  host.pc->add_video(sender, [](std::span<const std::uint8_t>) { return true; });
  std::shared_ptr<VideoLog> received = op.seen->video;
  {
    std::lock_guard lock(received->mutex);
    received->read_limit = 5;
  }
  negotiate_pair();
  ASSERT_TRUE(both_connected());
  for (int i = 0; i < 300 && received->frame_count() == 0; ++i) {
    sender.write_frame(pattern(500, i), kVideoClockRate / 30);
    std::this_thread::sleep_for(30ms);
  }
  // More frames, each a packet of its own, after the reader stopped.
  for (int i = 0; i < 20; ++i) {
    sender.write_frame(pattern(500, i), kVideoClockRate / 30);
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(received->mutex);
  EXPECT_EQ(5u, received->reads);
  EXPECT_EQ(5u, received->counters.packets.load());
}

TEST_F(PeerConnectionPair, AHandlerWaitingForRoomGivesUpWhenClosingBegins) {
  auto input = host.pc->create_data_channel("input-v1");
  negotiate_pair();
  DataChannelPtr op_input = announced("input-v1");
  ASSERT_NE(nullptr, op_input);
  // A handler that waits, as one does for room in a full queue, until the connection closes;
  // the close waits for running handlers, so the flag must be up before it does.
  auto closing = op_input->closing_flag();
  struct Waits {
    std::atomic<int> waiting{0};
    std::atomic<bool> saw_closing{false};
  };
  auto waits = std::make_shared<Waits>();
  ChannelHandlers handlers;
  handlers.message = [closing, waits](std::span<const std::uint8_t>, bool) {
    ++waits->waiting;
    const auto deadline = Clock::now() + kWait;
    while (!closing->load() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    waits->saw_closing = closing->load();
  };
  op_input->set_handlers(std::move(handlers));
  ASSERT_TRUE(poll([&] { return input->is_open(); }));
  input->send_text("first");
  input->send_text("second");
  ASSERT_TRUE(poll([&] { return waits->waiting.load() == 1; }));
  EXPECT_FALSE(closing->load());
  rt.block_on(op.pc->close());
  EXPECT_TRUE(waits->saw_closing.load());
  // The second message waited behind the first; the stack may still hand it over while the
  // close winds down (its handler then returns at once), but never a third.
  EXPECT_LE(waits->waiting.load(), 2);
}

TEST_F(PeerConnectionPair, ADroppedConnectionReleasesWhatItsHandlersHeld) {
  auto input = host.pc->create_data_channel("input-v1");
  auto log = std::make_shared<ChannelLog>();
  input->set_handlers(record_into(log));
  negotiate_pair();
  ASSERT_TRUE(poll([&] { return log->open_count() == 1; }));

  // Without close(): the last owner going closes the connection on a thread of its own.
  std::weak_ptr<ChannelLog> log_alive = log;
  std::weak_ptr<Seen> seen_alive = host.seen;
  log.reset();
  host.seen.reset();
  input.reset();
  host.pc.reset();
  EXPECT_TRUE(poll([&] { return log_alive.expired() && seen_alive.expired(); }));
  DataChannelPtr op_input = announced("input-v1");
  ASSERT_NE(nullptr, op_input);
  EXPECT_TRUE(poll([&] { return !op_input->is_open(); }));
}

TEST(PeerConnectionSettings, RelayOnlyWithoutServersGathersNoCandidate) {
  keep_peer_traffic_on_loopback(true);
  Runtime rt(1);
  PeerConfiguration relay_only;
  relay_only.relay_only = true;
  auto pc = PeerConnection::create(rt.executor(), relay_only, {});
  auto input = pc->create_data_channel("input-v1");
  std::string offer = pc->create_offer(false);
  std::string complete;
  rt.block_on([](PeerConnectionPtr pc, std::string offer, std::string* out) -> Task<> {
    *out = co_await complete_local(pc, std::move(offer));
  }(pc, offer, &complete));
  EXPECT_TRUE(candidate_addresses(complete).empty()) << complete;
  rt.block_on(pc->close());
}

TEST(PeerConnectionSettings, ServerEntriesTheStackRefusesFailTheConnection) {
  Runtime rt(1);
  struct Case {
    const char* name;
    IceServer server;
  };
  std::vector<Case> cases;
  cases.push_back({"not a URL", IceServer{{"relay.example"}, "", SecretString()}});
  cases.push_back({"relay without credentials", IceServer{{"turn:127.0.0.1:3478"}, "", SecretString()}});
  for (auto& c : cases) {
    PeerConfiguration configuration;
    configuration.ice_servers.push_back(std::move(c.server));
    try {
      PeerConnection::create(rt.executor(), configuration, {});
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_FALSE(e.message().empty()) << c.name;
      EXPECT_EQ(std::string::npos, e.message().find("peer connection failed")) << c.name << ": " << e.message();
    }
  }
  // A relay entry with credentials is accepted.
  PeerConfiguration configuration;
  configuration.ice_servers.push_back(IceServer{{"turn:127.0.0.1:3478"}, "qb", SecretString("secret")});
  auto pc = PeerConnection::create(rt.executor(), configuration, {});
  EXPECT_EQ(PeerState::fresh, pc->state());
  rt.block_on(pc->close());
}

TEST_F(PeerConnectionPair, ClosingStopsCallbacksAndReleasesTheHandlers) {
  auto input = host.pc->create_data_channel("input-v1");
  auto host_log = std::make_shared<ChannelLog>();
  input->set_handlers(record_into(host_log));
  negotiate_pair();
  ASSERT_TRUE(both_connected());
  DataChannelPtr op_input = announced("input-v1");
  ASSERT_NE(nullptr, op_input);
  ASSERT_TRUE(poll([&] { return op_input->is_open(); }));
  op_input->send_text("before");
  ASSERT_TRUE(poll([&] { return host_log->message_count() == 1; }));

  std::weak_ptr<ChannelLog> log_alive = host_log;
  std::weak_ptr<Seen> seen_alive = host.seen;
  rt.block_on(host.pc->close());
  EXPECT_TRUE(host.pc->closing());
  EXPECT_TRUE(input->closing_flag()->load());
  EXPECT_EQ(PeerState::closed, host.pc->state());
  rt.block_on(host.pc->close());  // closing twice is no error
  EXPECT_THROW(input->send_text("after"), Error);

  // The operator's end learns of it; what it still sends reaches no handler on the host.
  try {
    op_input->send_text("after");
  } catch (const Error&) {
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(1u, host_log->message_count());

  // Once closed, the connection keeps nothing its handlers captured.
  host_log.reset();
  host.seen.reset();
  EXPECT_TRUE(log_alive.expired());
  EXPECT_TRUE(seen_alive.expired());
  EXPECT_TRUE(poll([&] { return !op_input->is_open(); }));
}

TEST(PeerConnectionVideoSender, FramesBeforeAnyConnectionGoNowhere) {
  VideoSender sender;
  EXPECT_NE(0u, sender.track());
  // A frame bigger than one packet is split at the MTU; an empty one yields nothing.
  EXPECT_EQ(1u, sender.write_frame(pattern(100, 1), 3000));
  EXPECT_EQ(4u, sender.write_frame(pattern(3 * kVideoMtu, 2), 3000));
  EXPECT_EQ(0u, sender.write_frame({}, 3000));
  sender.skip_samples(3000);
}

}  // namespace
}  // namespace qb::rtc
