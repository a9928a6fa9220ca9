// Two peer connections in one process talking over 127.0.0.1: negotiation with complete
// descriptions, data channels, a VP8 track and the RTCP coming back, closing. Included by the
// native and by the Windows test executable, so the same cases run natively and under Wine.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rtcstack/test_peer.h"

namespace qb::rtcstack_test {

// The offer, answer, accept order matters: each call consumes the description made by the one
// before it, and the strings are kept so that the candidates in them can be compared later with
// the pair the connection selected.
TEST(RtcstackLoopback, CompleteDescriptionsCarryOnlyLoopbackHostCandidates) {
  TestPeer host, op;
  // An offer needs something to negotiate before ICE has anything to gather for. This otherwise
  // unused channel supplies it, so it must exist before offer() is called.
  Handle input = make_channel(host, "input-v1");

  std::string offer = host.offer();
  EXPECT_EQ("offer", nlohmann::json::parse(offer).at("type"));
  std::string answer = op.answer(offer);
  EXPECT_EQ("answer", nlohmann::json::parse(answer).at("type"));
  host.accept(answer);

  // No trickle: every candidate is in the description itself, and all are loopback host
  // candidates over UDP.
  for (const std::string* d : {&offer, &answer}) {
    // The list must not be empty before the loop runs, because a description without candidates
    // would pass every check inside it.
    auto candidates = candidates_of(*d);
    ASSERT_FALSE(candidates.empty()) << *d;
    for (const auto& c : candidates) {
      EXPECT_EQ("127.0.0.1", c.address);
      EXPECT_EQ("host", c.type);
      EXPECT_EQ("udp", c.protocol);
    }
    EXPECT_FALSE(sdp_lines(*d, "a=end-of-candidates").empty());
  }

  ASSERT_TRUE(host.wait_connected());
  ASSERT_TRUE(op.wait_connected());
  EXPECT_EQ(RTCSTACK_SIGNALING_STABLE, rtcstack_pc_signaling_state(host.pc.get()));
  EXPECT_EQ(RTCSTACK_SIGNALING_STABLE, rtcstack_pc_signaling_state(op.pc.get()));
  EXPECT_EQ(RTCSTACK_GATHERING_COMPLETE, rtcstack_pc_ice_gathering_state(host.pc.get()));

  Error e;
  // Both ends are asked separately, since each reports the pair from its own point of view: what
  // is local to one is remote to the other. The checks below rely on that mirror image.
  rtcstack_candidate_pair host_pair{}, op_pair{};
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_selected_candidate_pair(host.pc.get(), &host_pair, e)) << e.text();
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_selected_candidate_pair(op.pc.get(), &op_pair, e)) << e.text();
  for (const auto* pair : {&host_pair, &op_pair}) {
    EXPECT_EQ(RTCSTACK_CANDIDATE_HOST, pair->local.type);
    // A side that hears the other's checks before it has the other's description learns the
    // same address as peer reflexive.
    EXPECT_TRUE(pair->remote.type == RTCSTACK_CANDIDATE_HOST || pair->remote.type == RTCSTACK_CANDIDATE_PRFLX)
        << pair->remote.type;
    EXPECT_STREQ("127.0.0.1", pair->local.address);
    EXPECT_STREQ("127.0.0.1", pair->remote.address);
    EXPECT_STREQ("udp", pair->local.protocol);
  }
  // The two ends see the same path from both sides.
  EXPECT_EQ(host_pair.local.port, op_pair.remote.port);
  // If the host selected port 5000 towards 6000, the operator must report 6000 towards 5000. A
  // mismatch would mean that the ends settled on different paths.
  EXPECT_EQ(op_pair.local.port, host_pair.remote.port);
  // The port in use has to be one the offer listed, which ties the selected pair to the
  // description and rules out an address that was never signalled.
  bool offered = false;
  for (const auto& c : candidates_of(offer)) offered |= c.port == host_pair.local.port;
  EXPECT_TRUE(offered);

  // The lambda returns the list by value, so the search below works on a snapshot and its two
  // iterators belong to the same vector even if more states are recorded meanwhile.
  auto gathering = host.sink.read([&] { return host.sink.gathering_states; });
  EXPECT_NE(gathering.end(), std::find(gathering.begin(), gathering.end(), RTCSTACK_GATHERING_COMPLETE));
  EXPECT_TRUE(host.sink.read([&] { return host.sink.has_state(RTCSTACK_PC_CONNECTED); }));
}

TEST(RtcstackLoopback, DataChannelsKeepOrderAndCarryLargeMessages) {
  // Sinks are declared before the peers and so are destroyed after them. The installed callbacks
  // refer to the sinks, which must still exist while the channels and connections are taken down.
  ChannelSink host_input, host_files;
  TestPeer host, op;
  Handle input = make_channel(host, "input-v1");
  // One channel is made without options and the other with the explicit defaults, so both forms of
  // the call go through the same checks of order and content.
  rtcstack_dc_options defaults = rtcstack_dc_options_default();
  Handle files = make_channel(host, "files-v1", &defaults);
  host_input.install(input.get());
  host_files.install(files.get());
  negotiate(host, op);

  ASSERT_TRUE(host_input.wait([&] { return host_input.opens == 1; }));
  ASSERT_TRUE(host_files.wait([&] { return host_files.opens == 1; }));
  rtcstack_handle op_files_handle = 0;
  // The operator never creates these channels. It looks them up by label among those announced to
  // it, and the handle filled in for the files channel is what it later replies on.
  ChannelSink* op_input = announced(op, "input-v1");
  ChannelSink* op_files = announced(op, "files-v1", &op_files_handle);
  // Both pointers are dereferenced from here on, so a missing announcement has to end the test
  // now.
  ASSERT_TRUE(op_input && op_files);
  ASSERT_TRUE(op_input->wait([&] { return op_input->opens == 1; }));
  ASSERT_TRUE(op_files->wait([&] { return op_files->opens == 1; }));
  EXPECT_EQ(RTCSTACK_DC_OPEN, rtcstack_dc_ready_state(input.get()));
  Error e;
  Buffer label;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_dc_label(op_files_handle, label, e));
  EXPECT_EQ("files-v1", label.text());

  // Numbered messages on both channels, interleaved, text and binary mixed; then the large
  // and the empty ones.
  std::vector<Message> sent_input, sent_files;
  // The size of the second message is 1 + (i * 7) % 900, because * and % bind equally and before
  // +. It runs from 1 byte at i = 0 to 900 at i = 257, and wraps in between: i = 128 gives 897 and
  // i = 129 gives 4. The text flags change every second message on one channel and every third on
  // the other, so the flag pattern differs between them.
  for (int i = 0; i < 300; ++i) {
    Message a{"input " + std::to_string(i), i % 2 == 0};
    Message b{pattern(1 + i * 7 % 900, i), i % 3 == 0};
    send(input.get(), a.data, a.is_text);
    send(files.get(), b.data, b.is_text);
    sent_input.push_back(a);
    sent_files.push_back(b);
  }
  // The text and the binary empty message differ only in their flag, so comparing the data alone
  // could not tell whether the two kinds were kept apart.
  for (const Message& m : {Message{pattern(16384, 1), false}, Message{std::string(16384, 'x'), true},
                           Message{pattern(RTCSTACK_DC_MAX_MESSAGE, 2), false},
                           Message{"", true}, Message{"", false}}) {
    send(files.get(), m.data, m.is_text);
    sent_files.push_back(m);
  }
  // And the other way.
  send(op_files_handle, "from the operator", true);

  // Comparing the sizes first keeps the index valid for both lists. It also catches surplus
  // messages, which the waits below let through because they ask for at least the expected number.
  auto same = [](const std::vector<Message>& got, const std::vector<Message>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i].data != want[i].data || got[i].is_text != want[i].is_text) return false;
    }
    return true;
  };
  ASSERT_TRUE(op_input->wait([&] { return op_input->messages.size() >= sent_input.size(); }));
  ASSERT_TRUE(op_files->wait([&] { return op_files->messages.size() >= sent_files.size(); }));
  // Equality at each index checks order, content and kind in one go. The files channel must hold
  // exactly 305 messages: 300 numbered ones and the five after them.
  EXPECT_TRUE(op_input->read([&] { return same(op_input->messages, sent_input); }));
  EXPECT_TRUE(op_files->read([&] { return same(op_files->messages, sent_files); }));
  ASSERT_TRUE(host_files.wait([&] { return host_files.messages.size() == 1; }));
  EXPECT_EQ("from the operator", host_files.messages[0].data);
  EXPECT_TRUE(host_files.messages[0].is_text);
  // The operator's single reply went out on the files channel, so anything recorded here would
  // mean that a message had crossed over to another channel.
  EXPECT_TRUE(host_input.read([&] { return host_input.messages.empty(); }));

  // Everything arrived, so the sending queue drains once the acknowledgements are in.
  EXPECT_TRUE(eventually([&] {
    // The count starts at 1 so that zero can only be seen when the call has written it.
    uint64_t queued = 1;
    return rtcstack_dc_buffered_amount(files.get(), &queued, e) == RTCSTACK_OK && queued == 0;
  }));
}

TEST(RtcstackLoopback, ChannelMadeAfterConnectingIsAnnouncedAndAnswered) {
  ChannelSink host_clipboard;
  TestPeer host, op;
  // This first channel puts a data section into the offer, and the transport set up for it is what
  // later carries the new channel without a second negotiation.
  Handle input = make_channel(host, "input-v1");
  negotiate(host, op);
  ASSERT_TRUE(host.wait_connected());

  // No new offer: the channel is announced in band.
  Handle clipboard = make_channel(host, "clipboard-files-v1");
  host_clipboard.install(clipboard.get());
  rtcstack_handle op_handle = 0;
  ChannelSink* op_clipboard = announced(op, "clipboard-files-v1", &op_handle);
  // A null result means that the in-band announcement never came. The sink is dereferenced right
  // after, so the test stops here in that case.
  ASSERT_NE(nullptr, op_clipboard);
  ASSERT_TRUE(op_clipboard->wait([&] { return op_clipboard->opens == 1; }));
  // The reply uses the handle the announcement delivered, which shows that the operator's end can
  // send as well as receive.
  send(op_handle, R"({"type":"clip-hello"})", true);
  ASSERT_TRUE(host_clipboard.wait([&] { return host_clipboard.messages.size() == 1; }));
  EXPECT_EQ(R"({"type":"clip-hello"})", host_clipboard.messages[0].data);
  // The stack reports the opening on a thread of its own, so it may come after the message.
  EXPECT_TRUE(host_clipboard.wait([&] { return host_clipboard.opens == 1; }));
}

TEST(RtcstackLoopback, ChannelOptionsReachTheStack) {
  ChannelSink host_side, op_side, host_lossy;
  TestPeer host, op;
  Handle input = make_channel(host, "input-v1");
  // Agreed out of band: both ends make it with the same id, nothing is announced.
  rtcstack_dc_options agreed = rtcstack_dc_options_default();
  // An agreed channel exists only when both ends create it with the same id, so the same options
  // object is passed on the host and on the operator side.
  agreed.negotiated_id = 7;
  Handle host_agreed = make_channel(host, "agreed", &agreed);
  Handle op_agreed = make_channel(op, "agreed", &agreed);
  // Nobody announces this channel to the operator, so nothing installs callbacks for it on that
  // side. The test has to do it on both ends.
  host_side.install(host_agreed.get());
  op_side.install(op_agreed.get());
  // Unordered with a retransmission limit and a sub-protocol: announced like any other.
  rtcstack_dc_options lossy = rtcstack_dc_options_default();
  // Ordering is switched off together with the limit of two retransmissions. Delivery is then not
  // guaranteed, and the test accordingly checks only that the channel is announced and opens, not
  // that messages arrive on it.
  lossy.ordered = 0;
  lossy.max_retransmits = 2;
  lossy.protocol = str("x-test");
  Handle lossy_channel = make_channel(host, "lossy", &lossy);
  host_lossy.install(lossy_channel.get());
  negotiate(host, op);

  ASSERT_TRUE(op_side.wait([&] { return op_side.opens == 1; }));
  ASSERT_TRUE(host_side.wait([&] { return host_side.opens == 1; }));
  send(host_agreed.get(), "agreed", true);
  ASSERT_TRUE(op_side.wait([&] { return op_side.messages.size() == 1; }));
  EXPECT_EQ("agreed", op_side.messages[0].data);
  ChannelSink* op_lossy = announced(op, "lossy");
  ASSERT_NE(nullptr, op_lossy);
  ASSERT_TRUE(host_lossy.wait([&] { return host_lossy.opens == 1; }));
  // The check runs after the lossy channel was announced, so the list is known to be filled by
  // then and the absence of the agreed label carries some weight.
  for (const auto& [handle, label] : op.sink.read([&] { return op.sink.channels; })) {
    EXPECT_NE("agreed", label) << "an agreed channel is not announced";
  }

  Error e;
  // The loop goes through pointers to members, so one body covers the three fields. Each pass
  // starts from fresh defaults and spoils a single field, so a refusal can be put down to that
  // field.
  for (auto bad : {&rtcstack_dc_options::max_retransmits, &rtcstack_dc_options::max_packet_life_time_ms,
                   &rtcstack_dc_options::negotiated_id}) {
    rtcstack_dc_options options = rtcstack_dc_options_default();
    // These values are 16 bits wide in WebRTC, with 65535 as the largest. Cut down to 16 bits,
    // 70000 would become 4464 and look valid, so it has to be refused before any narrowing.
    options.*bad = 70000;
    Handle refused;
    EXPECT_EQ(RTCSTACK_ERROR, rtcstack_pc_create_data_channel(host.pc.get(), str("bad"), &options,
                                                              refused.out(), e));
    EXPECT_FALSE(e.text().empty());
  }
}

TEST(RtcstackLoopback, MessagesWaitForCallbacksInstalledLate) {
  ChannelSink host_sink, late;
  TestPeer host, op;
  // With automatic installation off, the operator's sink only records the handle of the announced
  // channel. The messages then arrive while no callback is there to take them, which is the
  // situation under test.
  op.sink.auto_install = false;
  Handle channel = make_channel(host, "files-v1");
  host_sink.install(channel.get());
  negotiate(host, op);
  ASSERT_TRUE(host_sink.wait([&] { return host_sink.opens == 1; }));
  for (int i = 0; i < 50; ++i) send(channel.get(), "m" + std::to_string(i), true);
  ASSERT_TRUE(op.sink.wait([&] { return op.sink.channels.size() == 1; }));
  Error e;
  // Waiting for an empty sending queue makes sure that the messages have left the host before the
  // callbacks are installed. Otherwise some could arrive afterwards and take the ordinary path.
  ASSERT_TRUE(eventually([&] {
    uint64_t queued = 1;
    return rtcstack_dc_buffered_amount(channel.get(), &queued, e) == RTCSTACK_OK && queued == 0;
  }));

  // The channel is open already: installing the callbacks now delivers the open event once
  // and every message that waited, in order.
  late.install(op.sink.read([&] { return op.sink.channels[0].first; }));
  ASSERT_TRUE(late.wait([&] { return late.messages.size() == 50 && late.opens == 1; }));
  for (int i = 0; i < 50; ++i) EXPECT_EQ("m" + std::to_string(i), late.messages[i].data);
  Error again;
  rtcstack_dc_callbacks c = ChannelSink::callbacks();
  // Callbacks can be set once per channel. A second call is refused with a message, even though it
  // passes the same sink again.
  EXPECT_EQ(RTCSTACK_ERROR, rtcstack_dc_set_callbacks(op.sink.channels[0].first, &c, &late, again));
  EXPECT_FALSE(again.text().empty());
}

// A VP8 frame's RTP packets as the packetizer made them.
struct SentFrame {
  std::string data;
  std::vector<RtpPacket> packets;
};

// A failing write goes to check() together with its error text, so callers need no status handling
// of their own.
inline void write_rtp(rtcstack_handle track, const std::string& packet) {
  Error e;
  check(rtcstack_track_local_write_rtp(track, reinterpret_cast<const uint8_t*>(packet.data()),
                                       packet.size(), e), e, "write rtp");
}

// A minimal RTP packet (payload type 0, SSRC 0: the track stamps the negotiated ones).
inline std::string raw_rtp(uint16_t seq, uint32_t timestamp, bool marker, const std::string& payload) {
  // Twelve zero bytes are the fixed RTP header. Only the first eight are filled in below, so the
  // SSRC in the last four stays 0.
  std::string p(12, '\0');
  // The two top bits hold RTP version 2. The rest stays clear: no padding, no extension and no
  // contributing sources, which is why the payload can follow directly after byte 12.
  p[0] = char(0x80);
  // The marker is the top bit of this byte and the payload type the lower seven, here 0.
  p[1] = char(marker ? 0x80 : 0);
  // RTP fields are in network byte order, high byte first: sequence number 0x1234 becomes 0x12 and
  // then 0x34.
  p[2] = char(seq >> 8);
  p[3] = char(seq);
  // The shifts are 24, 16, 8 and 0, which writes the timestamp high byte first into bytes 4 to 7.
  for (int i = 0; i < 4; ++i) p[4 + i] = char(timestamp >> (24 - 8 * i));
  return p + payload;
}

// The host side of a video stream: the track, its sender with the RTCP reader running, and
// the packetizer, set up the way the program sets them up. It closes the connection before its
// sink goes, since the reader's last call comes when the connection closes.
struct HostVideo {
  TestPeer& host;
  RtcpSink rtcp;
  Handle track, sender, packetizer;

  // The order follows the dependencies: the sender comes from adding the track, and the RTCP
  // reader needs the sender. It has to run before the offer is made, so that the track is part of
  // the negotiation.
  explicit HostVideo(TestPeer& peer) : host(peer) {
    Error e;
    rtcstack_codec_capability vp8{str("video/VP8"), 0, 0, str("")};
    check(rtcstack_track_local_new(&vp8, str("screen"), str("quillbeam"), track.out(), e), e,
          "track");
    check(rtcstack_pc_add_track(host.pc.get(), track.get(), sender.out(), e), e, "add track");
    // The reader keeps the address of the sink and calls into it until its final call, so the sink
    // must stay in place for as long as the connection is open.
    check(rtcstack_sender_read_rtcp(sender.get(), 1500, &RtcpSink::on_rtcp, &RtcpSink::on_end,
                                    &rtcp, e), e, "read rtcp");
    // The 1200 bytes bound the whole packet including its RTP header, as the video test checks on
    // the packets' full size.
    check(rtcstack_packetizer_new_vp8(1200, 0, 0, 1, 90000, packetizer.out(), e), e, "packetizer");
  }
  // A destructor's body runs before the members are destroyed, so the sink is still there for the
  // final call. The peer is held by reference and has to outlive this object. Closing a connection
  // the test has closed already is no error.
  ~HostVideo() { rtcstack_pc_close(host.pc.get(), nullptr); }
  // A copy would hold a sink the reader does not know, and would close the same connection a
  // second time.
  HostVideo(const HostVideo&) = delete;
  HostVideo& operator=(const HostVideo&) = delete;
};

TEST(RtcstackLoopback, VideoPacketsArriveWithMarkersTimestampsAndFeedback) {
  TestPeer host, op;
  HostVideo video(host);
  Handle input = make_channel(host, "input-v1");
  negotiate(host, op);
  ASSERT_TRUE(host.wait_connected());
  ASSERT_TRUE(op.wait_connected());

  // Frames of one packet, of exactly one packet's room and one byte more, and of many.
  const std::vector<size_t> sizes = {3000, 1, 1186, 1187, 1188, 12000, 500, 30000, 64, 2400};
  constexpr uint32_t kSamples = 3000;  // 30 frames a second at 90 kHz
  std::vector<SentFrame> frames;
  for (size_t i = 0; i < sizes.size(); ++i) {
    SentFrame f{pattern(sizes[i], unsigned(i + 7)), {}};
    // The packets are kept as well as sent, because the receiving end is later compared with them
    // by sequence number.
    f.packets = packetize(video.packetizer.get(), f.data, kSamples);
    for (const auto& p : f.packets) write_rtp(video.track.get(), p.bytes);
    frames.push_back(std::move(f));
  }
  // The last frame goes straight from the packetizer to the track.
  Error e;
  std::string last = pattern(5000, 99);
  size_t written = 0;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_write_frame(video.packetizer.get(), video.track.get(),
                                                         reinterpret_cast<const uint8_t*>(last.data()),
                                                         last.size(), kSamples, &written, e)) << e.text();
  // Four packets of at most 1200 bytes hold no more than 4800, so 5000 bytes of frame need at
  // least five.
  EXPECT_EQ(5u, written);

  // Both ways of sending count towards the total: the packets written one by one and the five of
  // the last frame.
  size_t total = written;
  for (const auto& f : frames) total += f.packets.size();
  ASSERT_TRUE(op.sink.wait([&] { return op.sink.track_sinks.size() == 1; }));
  TrackSeen seen = op.sink.read([&] { return op.sink.tracks[0]; });
  EXPECT_EQ(RTCSTACK_KIND_VIDEO, seen.kind);
  EXPECT_EQ("video/VP8", seen.mime_type);
  EXPECT_EQ(90000u, seen.clock_rate);
  EXPECT_EQ("screen", seen.id);
  EXPECT_EQ("quillbeam", seen.stream_id);
  EXPECT_NE(0, seen.payload_type);

  TrackSink& received = *op.sink.track_sinks[0];
  // Keyed by sequence number, the map keeps the first copy of a packet and ignores repeats. The
  // wait below therefore counts distinct packets and cannot be satisfied early by retransmissions.
  // It also makes the checks independent of the order of arrival.
  std::map<uint16_t, RtpPacket> by_seq;  // a retransmission may repeat a packet
  ASSERT_TRUE(received.wait([&] {
    for (const auto& p : received.packets) by_seq.emplace(p.header.sequence_number, p);
    return by_seq.size() >= total;
  })) << by_seq.size() << " of " << total;

  uint32_t previous_ts = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    ASSERT_FALSE(f.packets.empty());
    std::string reassembled;
    for (size_t k = 0; k < f.packets.size(); ++k) {
      const RtpPacket& sent = f.packets[k];
      auto it = by_seq.find(sent.header.sequence_number);
      ASSERT_NE(by_seq.end(), it) << "frame " << i << " packet " << k;
      const RtpPacket& got = it->second;
      EXPECT_LE(sent.bytes.size(), 1200u);
      EXPECT_EQ(sent.header.timestamp, got.header.timestamp);
      // The marker belongs on the last packet of a frame and on no other. A frame of a single
      // packet carries it on that packet.
      EXPECT_EQ(k + 1 == f.packets.size(), got.header.marker != 0) << "frame " << i;
      // Payload type and SSRC are compared with the negotiated values and not with the sent
      // packet, because the track stamps them on the way out. For the same reason only the
      // payloads are compared byte for byte, not whole packets.
      EXPECT_EQ(seen.payload_type, got.header.payload_type);
      EXPECT_EQ(seen.ssrc, got.header.ssrc);
      EXPECT_EQ(payload_of(sent), payload_of(got));
      if (k > 0) {
        // The addition is done in int, so the cast back to 16 bits is needed for the wrap from
        // 65535 to 0.
        EXPECT_EQ(uint16_t(f.packets[k - 1].header.sequence_number + 1), sent.header.sequence_number);
      }
      rtcstack_vp8_descriptor d = descriptor_of(payload_of(got));
      // Only the first packet of a frame starts the partition; the later ones continue it.
      EXPECT_EQ(k == 0, d.start != 0);
      EXPECT_EQ(0, d.partition_index);
      // The stack's payloader leaves the picture ID out for picture 0 only.
      EXPECT_EQ(i > 0, d.has_picture_id != 0);
      if (i > 0) {
        EXPECT_EQ(i, d.picture_id);
      }
      // Each packet repeats a descriptor in front of its share of the frame. Cutting it off at the
      // offset the parser reports leaves the frame's own bytes, which must join up to the
      // original.
      reassembled += payload_of(got).substr(d.payload_offset);
    }
    EXPECT_EQ(f.data, reassembled) << "frame " << i;
    uint32_t ts = f.packets[0].header.timestamp;
    if (i > 0) {
      // Frames advance by a fixed number of clock ticks whatever their size, so the step is the
      // same after a frame of 1 byte as after one of 30000.
      EXPECT_EQ(previous_ts + kSamples, ts);
    }
    previous_ts = ts;
  }

  // Receiver reports about the track come back to the sender's reader.
  ASSERT_TRUE(video.rtcp.wait([&] {
    // The block has to name this track's SSRC, since a report without blocks, or about another
    // stream, would say nothing about the video.
    return video.rtcp.saw([&](const RtcpSeen& p) {
      return p.packet.type == RTCSTACK_RTCP_RECEIVER_REPORT && !p.blocks.empty() &&
             p.blocks[0].ssrc == seen.ssrc;
    });
  }));
  // A keyframe request from the receiving side.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_write_pli(op.pc.get(), seen.ssrc, e)) << e.text();
  ASSERT_TRUE(video.rtcp.wait([&] {
    return video.rtcp.saw([&](const RtcpSeen& p) {
      return p.packet.type == RTCSTACK_RTCP_PICTURE_LOSS && p.packet.media_ssrc == seen.ssrc;
    });
  }));
  // A gap of three sequence numbers makes the receiver's NACK generator ask for them.
  const RtpPacket& end = frames.back().packets.back();
  // The last frame was packetized without keeping its packets, so its sequence numbers are counted
  // from the end of the frame before. If that ended at 100, the last frame took 101 to 105 and the
  // next free number is 106.
  uint16_t next = uint16_t(end.header.sequence_number + written + 1);
  // One step of the timestamp went to the last frame, so this packet comes two steps after the
  // last kept one.
  uint32_t ts = end.header.timestamp + 2 * kSamples;
  write_rtp(video.track.get(), raw_rtp(next, ts, true, std::string("\x10\x01\x02\x03", 4)));
  // Continuing the example, 106 is followed by 110, which leaves 107, 108 and 109 missing. The
  // receiver can only notice the gap once this later packet arrives.
  write_rtp(video.track.get(), raw_rtp(uint16_t(next + 4), ts + kSamples, true,
                                       std::string("\x10\x04\x05\x06", 4)));
  ASSERT_TRUE(video.rtcp.wait([&] {
    return video.rtcp.saw([&](const RtcpSeen& p) {
      return p.packet.type == RTCSTACK_RTCP_NACK && p.packet.media_ssrc == seen.ssrc &&
             p.packet.nack_count >= 3;
    });
  }));
  EXPECT_EQ(0, video.rtcp.read([&] { return video.rtcp.unparsed; }));

  // Closing ends both readers, each with exactly one final call, before close returns.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_close(host.pc.get(), e)) << e.text();
  // The count is read without waiting, which works only because the final call has been made by
  // the time close returns.
  EXPECT_EQ(1, video.rtcp.read([&] { return video.rtcp.ends; }));
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_close(op.pc.get(), e)) << e.text();
  EXPECT_EQ(1, received.read([&] { return received.ends; }));
}

TEST(RtcstackLoopback, TransportWideFeedbackReachesTheStampingSender) {
  Options stamping;
  // Only the host stamps its packets. The operator keeps the default options and has to produce
  // the feedback from what it receives.
  stamping.twcc_sequence_numbers = true;
  TestPeer host(stamping), op;
  HostVideo video(host);
  negotiate(host, op);
  ASSERT_TRUE(host.wait_connected());
  Error e;
  bool fed_back = false;
  // Frames keep flowing until the feedback arrives (bounded: about ten seconds of video).
  for (int i = 0; i < 300 && !fed_back; ++i) {
    std::string frame = pattern(2000, unsigned(i));
    ASSERT_EQ(RTCSTACK_OK, rtcstack_packetizer_write_frame(video.packetizer.get(), video.track.get(),
                                                           reinterpret_cast<const uint8_t*>(frame.data()),
                                                           frame.size(), 3000, nullptr, e)) << e.text();
    fed_back = video.rtcp.wait([&] {
      return video.rtcp.saw([](const RtcpSeen& p) { return p.packet.type == RTCSTACK_RTCP_TRANSPORT_CC; });
    }, 33ms);
  }
  EXPECT_TRUE(fed_back);
}

TEST(RtcstackLoopback, IceRestartRenewsCredentialsAndKeepsTheConnection) {
  ChannelSink host_sink;
  TestPeer host, op;
  Handle channel = make_channel(host, "input-v1");
  host_sink.install(channel.get());
  negotiate(host, op);
  ASSERT_TRUE(host.wait_connected());
  ASSERT_TRUE(host_sink.wait([&] { return host_sink.opens == 1; }));

  Error e;
  Buffer current;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_local_description(host.pc.get(), current, e));
  const std::string ufrag = ufrag_of(current.text());
  ASSERT_FALSE(ufrag.empty());
  Buffer plain;
  // This offer is created but never applied. It shows that an ordinary offer repeats the current
  // credentials, so the change found after the next negotiation comes from the restart.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_create_offer(host.pc.get(), 0, 0, plain, e)) << e.text();
  EXPECT_EQ(ufrag, ufrag_of(plain.text()));

  negotiate(host, op, /*ice_restart=*/true);
  Buffer renewed;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_local_description(host.pc.get(), renewed, e));
  // The description is fetched again after the restart. Its credentials must be new, and it must
  // carry candidates once more, as the other end gets no others.
  EXPECT_NE(ufrag, ufrag_of(renewed.text()));
  EXPECT_FALSE(candidates_of(renewed.text()).empty());

  ASSERT_TRUE(host.wait_connected());
  // The lookup finds the channel announced before the restart. No channel is made afterwards, so a
  // message arriving here shows that the existing one survived.
  ChannelSink* op_sink = announced(op, "input-v1");
  ASSERT_NE(nullptr, op_sink);
  send(channel.get(), "after the restart", true);
  ASSERT_TRUE(op_sink->wait([&] { return !op_sink->messages.empty(); }));
  EXPECT_EQ("after the restart", op_sink->messages.back().data);
}

TEST(RtcstackLoopback, ClosingOneEndClosesTheOthersChannels) {
  ChannelSink host_sink;
  TestPeer host, op;
  Handle channel = make_channel(host, "input-v1");
  host_sink.install(channel.get());
  negotiate(host, op);
  ChannelSink* op_sink = announced(op, "input-v1");
  ASSERT_NE(nullptr, op_sink);
  // The operator's channel must be open before the host closes, so that the close event counted
  // below ends a channel that was really in use.
  ASSERT_TRUE(op_sink->wait([&] { return op_sink->opens == 1; }));

  Error e;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_close(host.pc.get(), e)) << e.text();
  EXPECT_EQ(RTCSTACK_PC_CLOSED, rtcstack_pc_connection_state(host.pc.get()));
  EXPECT_EQ(RTCSTACK_SIGNALING_CLOSED, rtcstack_pc_signaling_state(host.pc.get()));
  EXPECT_EQ(RTCSTACK_OK, rtcstack_pc_close(host.pc.get(), e)) << "closing twice is no error";
  // The channel's handle is still held here, but its connection is closed, so sending has to fail
  // with a message instead of dropping the data silently.
  EXPECT_EQ(RTCSTACK_ERROR, rtcstack_dc_send(channel.get(), reinterpret_cast<const uint8_t*>("x"), 1, 1, e));
  EXPECT_FALSE(e.text().empty());
  ASSERT_TRUE(op_sink->wait([&] { return op_sink->closes == 1; }));

  // Releasing the connection releases what belongs to it.
  rtcstack_handle raw = channel.get();
  host.pc.reset();
  EXPECT_EQ(-1, rtcstack_dc_ready_state(raw));
  EXPECT_EQ(-1, rtcstack_pc_connection_state(raw));
}

TEST(RtcstackGathering, WaitIsBoundedAndCloseReleasesTheNotification) {
  TestPeer peer;
  Error e;
  // Nothing set, nothing gathers.
  EXPECT_EQ(RTCSTACK_TIMEOUT, rtcstack_pc_wait_gathering_complete(peer.pc.get(), 150, e));
  struct Done : Recorder {
    std::vector<int> statuses;
  } done;
  // The lambda captures nothing, so it converts to the plain function pointer the call takes; the
  // recorder reaches it through the user pointer.
  auto note = [](void* user, int status) noexcept {
    auto* self = static_cast<Done*>(user);
    self->note([&] { self->statuses.push_back(status); });
  };
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_notify_gathering_complete(peer.pc.get(), note, &done, e));
  // The notification is still pending, as nothing ever gathered. Closing has to settle it with the
  // closed status before returning, since the next line reads the list without waiting.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_close(peer.pc.get(), e));
  EXPECT_EQ(std::vector<int>{RTCSTACK_CLOSED}, done.read([&] { return done.statuses; }));
  // On a closed connection the refusal is the return value alone. The callback is not called,
  // which is why the count below is still one.
  EXPECT_EQ(RTCSTACK_CLOSED, rtcstack_pc_notify_gathering_complete(peer.pc.get(), note, &done, e));
  EXPECT_EQ(RTCSTACK_CLOSED, rtcstack_pc_wait_gathering_complete(peer.pc.get(), 150, e));
  EXPECT_EQ(1u, done.read([&] { return done.statuses.size(); }));
}

TEST(RtcstackGathering, NotificationAfterCompletionComesAtOnce) {
  TestPeer peer;
  Handle channel = make_channel(peer, "input-v1");
  // offer() returns a description that already holds its candidates, so gathering is over when the
  // notification is requested below.
  std::string offer = peer.offer();
  EXPECT_FALSE(candidates_of(offer).empty());
  struct Done : Recorder {
    std::vector<int> statuses;
  } done;
  Error e;
  ASSERT_EQ(RTCSTACK_OK, rtcstack_pc_notify_gathering_complete(peer.pc.get(), [](void* user, int status) noexcept {
    auto* self = static_cast<Done*>(user);
    self->note([&] { self->statuses.push_back(status); });
  }, &done, e));
  // Waiting instead of reading at once allows for a callback that runs on another thread after the
  // request has returned.
  ASSERT_TRUE(done.wait([&] { return !done.statuses.empty(); }));
  EXPECT_EQ(RTCSTACK_OK, done.statuses[0]);
}

TEST(RtcstackGathering, RelayOnlyWithoutServersCompletesWithoutCandidates) {
  Options relay;
  // Relay candidates come only from a TURN server and none is configured, so nothing can be
  // gathered. Gathering must still complete, or making the offer would never finish.
  relay.relay_only = true;
  TestPeer peer(relay);
  Handle channel = make_channel(peer, "input-v1");
  std::string offer = peer.offer();
  EXPECT_TRUE(candidates_of(offer).empty()) << offer;
  EXPECT_EQ(RTCSTACK_GATHERING_COMPLETE, rtcstack_pc_ice_gathering_state(peer.pc.get()));
}

TEST(RtcstackErrors, RefusedDescriptionsReportTheStacksMessage) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "v=0"},
      {"unknown type", R"({"type":"bogus","sdp":""})"},
      {"no type", R"({"sdp":"v=0"})"},
      {"SDP that is garbage", R"({"type":"offer","sdp":"garbage"})"},
      {"answer without an offer", R"({"type":"answer","sdp":"v=0
o=- 1 1 IN IP4 0.0.0.0
s=-
t=0 0
"})"},
  };
  for (const auto& [name, description] : cases) {
    // A fresh connection each: the stack may have applied a description before it refused
    // its content.
    TestPeer peer;
    Error e;
    EXPECT_EQ(RTCSTACK_ERROR, rtcstack_pc_set_remote_description(peer.pc.get(), str(description), e)) << name;
    EXPECT_FALSE(e.text().empty()) << name;
  }
}

TEST(RtcstackErrors, RefusedCallsReportTheStacksMessage) {
  TestPeer peer;
  Error e;
  Handle sealed_engine(rtcstack_media_engine_new());
  Handle sealed_stages(rtcstack_interceptors_new());
  Handle api;
  // Building a factory from the engine and the interceptor set puts both in use. Two of the cases
  // below then try to change them and must be refused.
  ASSERT_EQ(RTCSTACK_OK, rtcstack_api_new(sealed_engine.get(), sealed_stages.get(), 0, api.out(), e));
  Handle settings(rtcstack_settings_new());
  // No negotiation takes place before the cases run, so this channel stays unopened for the send
  // case.
  Handle channel = make_channel(peer, "input-v1");
  HostVideo video(peer);

  // Each case takes the error buffer and returns the status, so the loop at the end can check both
  // in the same way. Whatever a case needs beyond that it captures or makes itself.
  struct Case {
    const char* name;
    std::function<rtcstack_status(rtcstack_buffer*)> call;
  };
  rtcstack_handle pc = peer.pc.get();
  auto with_server = [&](std::string_view url_text, rtcstack_buffer* err) {
    // The configuration points to the server entry and that to the URL. All three are locals that
    // live until the call below returns.
    rtcstack_str url = str(url_text);
    rtcstack_ice_server server{&url, 1, str(""), str("")};
    rtcstack_configuration config{&server, 1, RTCSTACK_ICE_POLICY_ALL};
    Handle made;
    return rtcstack_pc_new(peer.api.get(), &config, nullptr, nullptr, made.out(), err);
  };
  const std::vector<Case> cases = {
      {"answer without a remote description",
       [&](rtcstack_buffer* err) { Buffer d; return rtcstack_pc_create_answer(pc, d, err); }},
      {"unknown handle",
       [&](rtcstack_buffer* err) { Buffer d; return rtcstack_pc_create_offer(999999999, 0, 0, d, err); }},
      {"handle of another kind",
       [&](rtcstack_buffer* err) { Buffer d; return rtcstack_pc_create_offer(settings.get(), 0, 0, d, err); }},
      {"NACK window that is not a power of two",
       [&](rtcstack_buffer* err) {
         Handle stages(rtcstack_interceptors_new());
         // The window of 100 is the fault here; the responder case further down uses 64, a power
         // of two, so that only the set being in use can be the reason there.
         return rtcstack_interceptors_add_nack_generator(stages.get(), 100, 100, err);
       }},
      {"feedback on an engine in use by a factory",
       [&](rtcstack_buffer* err) {
         return rtcstack_media_engine_register_feedback(sealed_engine.get(), RTCSTACK_KIND_VIDEO,
                                                        str("nack"), str(""), err);
       }},
      {"stage on a set in use by a factory",
       [&](rtcstack_buffer* err) { return rtcstack_interceptors_add_nack_responder(sealed_stages.get(), 64, err); }},
      {"unknown media kind",
       [&](rtcstack_buffer* err) {
         Handle engine(rtcstack_media_engine_new());
         return rtcstack_media_engine_register_feedback(engine.get(), 7, str("nack"), str(""), err);
       }},
      {"address filter entry that is no address",
       [&](rtcstack_buffer* err) {
         rtcstack_str bad = str("loopback");
         return rtcstack_settings_set_ip_filter(settings.get(), &bad, 1, err);
       }},
      {"empty network type mask",
       [&](rtcstack_buffer* err) { return rtcstack_settings_set_network_types(settings.get(), 0, err); }},
      {"unknown network type bit",
       [&](rtcstack_buffer* err) { return rtcstack_settings_set_network_types(settings.get(), 16 | 1, err); }},
      {"unknown multicast DNS mode",
       [&](rtcstack_buffer* err) { return rtcstack_settings_set_mdns_mode(settings.get(), 9, err); }},
      {"unknown ICE transport policy",
       [&](rtcstack_buffer* err) {
         // Everything else in the configuration is zero, with no servers, which leaves the policy
         // as the only value to object to.
         rtcstack_configuration config{};
         config.ice_transport_policy = 5;
         Handle made;
         return rtcstack_pc_new(peer.api.get(), &config, nullptr, nullptr, made.out(), err);
       }},
      {"TURN server without credentials", [&](rtcstack_buffer* err) { return with_server("turn:127.0.0.1:3478", err); }},
      {"ICE server URL of another scheme", [&](rtcstack_buffer* err) { return with_server("http://127.0.0.1/", err); }},
      {"send on a channel that is not open",
       [&](rtcstack_buffer* err) { return rtcstack_dc_send(channel.get(), reinterpret_cast<const uint8_t*>("x"), 1, 1, err); }},
      {"second RTCP reader on one sender",
       [&](rtcstack_buffer* err) {
         // The video helper has already started a reader on this sender. The null user pointer
         // does no harm, because a refused call never gets to use the callback.
         return rtcstack_sender_read_rtcp(video.sender.get(), 0, &RtcpSink::on_rtcp, nullptr, nullptr, err);
       }},
      {"packetizer MTU without room for a payload",
       [&](rtcstack_buffer* err) { Handle p; return rtcstack_packetizer_new_vp8(16, 96, 1, 1, 90000, p.out(), err); }},
      {"sample builder without a packet span",
       [&](rtcstack_buffer* err) { Handle b; return rtcstack_samplebuilder_new_vp8(0, 90000, 0, b.out(), err); }},
      {"malformed RTCP to send",
       [&](rtcstack_buffer* err) { return rtcstack_pc_write_rtcp(pc, reinterpret_cast<const uint8_t*>("\x81\xc9"), 2, err); }},
      {"malformed RTP to write",
       [&](rtcstack_buffer* err) { return rtcstack_track_local_write_rtp(video.track.get(), reinterpret_cast<const uint8_t*>("\x80"), 1, err); }},
  };
  for (const auto& c : cases) {
    // A fresh error for each case keeps the text of an earlier refusal from passing for this one's
    // message.
    Error err;
    EXPECT_EQ(RTCSTACK_ERROR, c.call(err)) << c.name;
    EXPECT_FALSE(err.text().empty()) << c.name;
  }
  // Nothing was lost on the way: the connection still negotiates.
  EXPECT_FALSE(peer.offer().empty());
  // Releasing a handle that does not exist is reported by the status alone, as this call takes no
  // error buffer.
  EXPECT_EQ(RTCSTACK_ERROR, rtcstack_release(999999999));
}

}  // namespace qb::rtcstack_test
