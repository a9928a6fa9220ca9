// Test helpers over the bridge's C interface: owned handles and buffers, and a peer that records
// what its callbacks saw, so that tests can wait on conditions with bounded waits.
#pragma once

#include <rtcstack.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qb::rtcstack_test {

using namespace std::chrono_literals;

// Generous: under Wine a connection takes a few hundred milliseconds, and CI machines are busy.
constexpr std::chrono::milliseconds kWait = 30s;

// The result only points at the characters of s, so the string behind it must live until the
// bridge call is over. The length travels with the pointer, so no terminating zero is needed.
inline rtcstack_str str(std::string_view s) { return rtcstack_str{s.data(), s.size()}; }

// An output buffer owned by the test.
struct Buffer {
  // Starts zeroed because out() and the destructor pass it to rtcstack_buffer_free even when no
  // call has filled it.
  rtcstack_buffer b{};
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { rtcstack_buffer_free(&b); }
  // Frees what an earlier call left and hands the buffer to the next call.
  rtcstack_buffer* out() {
    rtcstack_buffer_free(&b);
    return &b;
  }
  // Lets a Buffer stand directly where the C interface wants an output pointer. Each such use goes
  // through out() and frees the previous content, so text() must be read before the same object is
  // handed to another call.
  operator rtcstack_buffer*() { return out(); }
  // Copies by length, so zero bytes inside the data survive; a buffer that was never filled gives
  // an empty string.
  std::string text() const { return b.data ? std::string(b.data, b.len) : std::string(); }
};

// The error buffer of a call.
using Error = Buffer;

// Turns a failed status into an exception that fails the test. In check(call(..., e), e, "...")
// the error is bound by reference and read only in here, after the call has run, so the order in
// which the arguments are evaluated does not matter.
inline void check(rtcstack_status status, const Error& error, const char* what) {
  if (status != RTCSTACK_OK) {
    throw std::runtime_error(std::string(what) + " failed (" + std::to_string(status) +
                             "): " + error.text());
  }
}

// A handle released when the object goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(rtcstack_handle h) : h_(h) {}
  // The source is left at 0, which stands for "no handle", so exactly one object releases the
  // handle. Declaring the moves also removes the copies, which would release it twice.
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, 0)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset();
    h_ = std::exchange(other.h_, 0);
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h_ != 0) rtcstack_release(h_);
    h_ = 0;
  }
  rtcstack_handle get() const { return h_; }
  // Releases the present handle before its place is overwritten. If the call then fails without
  // writing, the object stays empty and the destructor releases nothing.
  rtcstack_handle* out() {
    reset();
    return &h_;
  }

 private:
  rtcstack_handle h_ = 0;
};

// Something a bridge callback fills in and a test waits on.
class Recorder {
 public:
  // Runs the change under the mutex and notifies after unlocking, so that a woken waiter need not
  // block on it again. The change must not call note(), wait() or read() of the same recorder: the
  // mutex is not recursive.
  template <class F>
  void note(F&& change) {
    {
      std::lock_guard lock(mu_);
      change();
    }
    cv_.notify_all();
  }
  // The predicate runs under the mutex and is tried before the first sleep, so a callback that
  // came before the wait is not missed. It is tried again on a notification, so it should depend
  // on things that note() announces. The result is false when the limit passes with the predicate
  // still false.
  template <class Pred>
  bool wait(Pred&& pred, std::chrono::milliseconds limit = kWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, pred);
  }
  // Returns by value even when f yields a reference, so the caller's copy stays usable after the
  // lock is gone.
  template <class F>
  auto read(F&& f) {
    std::lock_guard lock(mu_);
    return f();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
};

// For conditions that no callback announces (a queue draining): checks every few
// milliseconds until the condition holds or the limit passes.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is looked at, so even a zero limit gives it one
  // chance. No lock is held here; a predicate that touches a sink's fields has to take it through
  // read().
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Message {
  std::string data;
  bool is_text = false;
};

// What one data channel's callbacks saw.
struct ChannelSink : Recorder {
  // Written under the Recorder's mutex from the callbacks, like the other fields of the sinks;
  // while callbacks may run, tests look at them inside wait() or read().
  int opens = 0;
  int closes = 0;
  std::vector<Message> messages;

  // The lambdas capture nothing, so they convert to plain C function pointers; the sink comes back
  // through the user argument that install() registers. Members not set here stay null.
  static rtcstack_dc_callbacks callbacks() {
    rtcstack_dc_callbacks c{};
    c.open = [](void* user) noexcept {
      auto* self = static_cast<ChannelSink*>(user);
      self->note([&] { ++self->opens; });
    };
    c.close = [](void* user) noexcept {
      auto* self = static_cast<ChannelSink*>(user);
      self->note([&] { ++self->closes; });
    };
    c.message = [](void* user, const uint8_t* data, size_t len, int is_text) noexcept {
      auto* self = static_cast<ChannelSink*>(user);
      // The bytes are copied before the lock is taken, which leaves only a move under it. A failed
      // allocation is swallowed because an exception leaving a noexcept function ends the process;
      // the message is then missing and a wait for it runs out.
      try {
        Message m{std::string(reinterpret_cast<const char*>(data), len), is_text != 0};
        self->note([&] { self->messages.push_back(std::move(m)); });
      } catch (...) {
      }
    };
    return c;
  }
  // Registers this object's address, so the sink must neither move nor be destroyed while the
  // channel can still call back.
  void install(rtcstack_handle channel) {
    Error e;
    rtcstack_dc_callbacks c = callbacks();
    check(rtcstack_dc_set_callbacks(channel, &c, this, e), e, "rtcstack_dc_set_callbacks");
  }
};

// The whole packet, header included, with the parsed header whose payload offset counts from the
// start of bytes.
struct RtpPacket {
  std::string bytes;
  rtcstack_rtp_header header{};
};

// What a remote-track reader saw.
struct TrackSink : Recorder {
  std::vector<RtpPacket> packets;
  int ends = 0;
  std::string end_reason;

  // Keeps its own copies of the bytes and the header. It returns 1 in every case, also when a
  // failed allocation has dropped the packet.
  static int on_packet(void* user, const uint8_t* data, size_t len,
                       const rtcstack_rtp_header* header) noexcept {
    auto* self = static_cast<TrackSink*>(user);
    try {
      RtpPacket p{std::string(reinterpret_cast<const char*>(data), len), *header};
      self->note([&] { self->packets.push_back(std::move(p)); });
    } catch (...) {
    }
    return 1;
  }
  static void on_end(void* user, rtcstack_str reason) noexcept {
    auto* self = static_cast<TrackSink*>(user);
    try {
      std::string text(reason.data, reason.len);
      // The count and the reason change under one lock, so a test that waits for ends to rise
      // finds the matching reason.
      self->note([&] {
        ++self->ends;
        self->end_reason = std::move(text);
      });
    } catch (...) {
    }
  }
};

// The callback passes the report blocks of all its packets in one array; here each packet has its
// own blocks beside it.
struct RtcpSeen {
  rtcstack_rtcp_packet packet{};
  std::vector<rtcstack_report_block> blocks;
};

// What a sender's RTCP reader saw.
struct RtcpSink : Recorder {
  std::vector<RtcpSeen> packets;
  int unparsed = 0;
  int ends = 0;

  // Each packet names its share of the blocks by first_block and block_count. With three blocks, a
  // packet with first_block 0 and block_count 2 gets blocks 0 and 1, and one with first_block 2
  // and block_count 1 gets block 2.
  static int on_rtcp(void* user, const uint8_t*, size_t, int parsed,
                     const rtcstack_rtcp_packet* packets, size_t packet_count,
                     const rtcstack_report_block* blocks, size_t block_count) noexcept {
    auto* self = static_cast<RtcpSink*>(user);
    try {
      std::vector<RtcpSeen> seen;
      for (size_t i = 0; i < packet_count; ++i) {
        RtcpSeen s{packets[i], {}};
        // A range that runs past the array is not read: first_block 2 with block_count 2 ends at
        // 4, beyond three blocks, so that packet is kept with an empty list.
        if (packets[i].first_block + packets[i].block_count <= block_count) {
          s.blocks.assign(blocks + packets[i].first_block,
                          blocks + packets[i].first_block + packets[i].block_count);
        }
        seen.push_back(std::move(s));
      }
      // All packets of one call are added under a single lock, so a waiting test sees either none
      // or all of them.
      self->note([&] {
        if (!parsed) ++self->unparsed;
        for (auto& s : seen) self->packets.push_back(std::move(s));
      });
    } catch (...) {
    }
    return 1;
  }
  static void on_end(void* user, rtcstack_str) noexcept {
    auto* self = static_cast<RtcpSink*>(user);
    self->note([&] { ++self->ends; });
  }
  // Takes no lock itself, so that it can be used inside wait() or read(), where the mutex is
  // already held.
  template <class Pred>
  bool saw(Pred&& pred) {
    for (const auto& p : packets)
      if (pred(p)) return true;
    return false;
  }
};

struct TrackSeen {
  // A plain number that this record does not own or release.
  rtcstack_handle handle = 0;
  int kind = 0;
  std::string mime_type;
  uint8_t payload_type = 0;
  uint32_t ssrc = 0;
  uint32_t clock_rate = 0;
  std::string id;
  std::string stream_id;
};

// What a peer connection's callbacks saw.
struct PeerSink : Recorder {
  // The states are appended in the order they are announced, so tests can also find one that the
  // connection has already left.
  std::vector<int> connection_states;
  std::vector<int> ice_states;
  std::vector<int> gathering_states;
  std::vector<std::pair<rtcstack_handle, std::string>> channels;
  std::vector<TrackSeen> tracks;
  // Announced channels get a sink each when auto_install is on.
  bool auto_install = true;
  // Held by pointer because the bridge keeps each sink's address, which must not change when the
  // vector grows. While auto_install stays on, entry i belongs to channels[i].
  std::vector<std::unique_ptr<ChannelSink>> channel_sinks;
  // Remote tracks are read into these when auto_read is on.
  bool auto_read = true;
  // Held by pointer for the same reason as channel_sinks, and parallel to tracks while auto_read
  // stays on.
  std::vector<std::unique_ptr<TrackSink>> track_sinks;

  static rtcstack_pc_callbacks callbacks() {
    rtcstack_pc_callbacks c{};
    c.connection_state = [](void* user, int state) noexcept {
      auto* self = static_cast<PeerSink*>(user);
      self->note([&] { self->connection_states.push_back(state); });
    };
    c.ice_connection_state = [](void* user, int state) noexcept {
      auto* self = static_cast<PeerSink*>(user);
      self->note([&] { self->ice_states.push_back(state); });
    };
    c.ice_gathering_state = [](void* user, int state) noexcept {
      auto* self = static_cast<PeerSink*>(user);
      self->note([&] { self->gathering_states.push_back(state); });
    };
    c.data_channel = [](void* user, rtcstack_handle channel, rtcstack_str label) noexcept {
      auto* self = static_cast<PeerSink*>(user);
      try {
        std::string name(label.data, label.len);
        // The sink is created under the lock but installed after it, so the peer's mutex is not
        // held during the bridge call. A waiting test can therefore see the sink shortly before
        // its callbacks are installed.
        ChannelSink* sink = nullptr;
        self->note([&] {
          self->channels.emplace_back(channel, name);
          if (self->auto_install) {
            self->channel_sinks.push_back(std::make_unique<ChannelSink>());
            sink = self->channel_sinks.back().get();
          }
        });
        if (sink) sink->install(channel);
      } catch (...) {
      }
    };
    c.track = [](void* user, rtcstack_handle track, const rtcstack_track_info* info) noexcept {
      auto* self = static_cast<PeerSink*>(user);
      try {
        // The strings of info are copied into owned ones, since the record is read long after this
        // callback has returned.
        TrackSeen t{track, info->kind, std::string(info->mime_type.data, info->mime_type.len),
                    info->payload_type, info->ssrc, info->clock_rate,
                    std::string(info->id.data, info->id.len),
                    std::string(info->stream_id.data, info->stream_id.len)};
        TrackSink* sink = nullptr;
        self->note([&] {
          self->tracks.push_back(t);
          if (self->auto_read) {
            self->track_sinks.push_back(std::make_unique<TrackSink>());
            sink = self->track_sinks.back().get();
          }
        });
        if (sink) {
          Error e;
          // The status is not looked at: if reading cannot start, the sink stays empty and a wait
          // for its packets runs out.
          rtcstack_track_remote_read(track, &TrackSink::on_packet, &TrackSink::on_end, sink, e);
        }
      } catch (...) {
      }
    };
    return c;
  }
  // Searches the history, so it is also true for a state that was left again. Like saw(), it takes
  // no lock and belongs inside wait() or read().
  bool has_state(int state) {
    for (int s : connection_states)
      if (s == state) return true;
    return false;
  }
};

struct Options {
  bool relay_only = false;
  bool twcc_sequence_numbers = false;  // stamp sent packets for transport-wide feedback
};

// One ICE server entry of a connection's configuration.
struct ServerEntry {
  // The URLs of one entry share its user name and credential.
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// The configuration the program uses: default codecs, "nack" and "nack pli" feedback for
// video, NACK generator (64 packets, 100 ms) and responder (64), reports, transport-wide
// feedback registered for video and audio; host candidates on 127.0.0.1 only.
inline Handle make_api(const Options& options = {}) {
  Error e;
  // The engine, the interceptors and the settings are filled first because the API object at the
  // end is built from them. Their handles are released when the function returns; only the API
  // goes to the caller.
  Handle engine(rtcstack_media_engine_new());
  check(rtcstack_media_engine_register_default_codecs(engine.get(), e), e, "default codecs");
  check(rtcstack_media_engine_register_feedback(engine.get(), RTCSTACK_KIND_VIDEO, str("nack"),
                                                str(""), e), e, "nack feedback");
  check(rtcstack_media_engine_register_feedback(engine.get(), RTCSTACK_KIND_VIDEO, str("nack"),
                                                str("pli"), e), e, "pli feedback");
  Handle stages(rtcstack_interceptors_new());
  check(rtcstack_interceptors_add_nack_generator(stages.get(), 64, 100, e), e, "nack generator");
  check(rtcstack_interceptors_add_nack_responder(stages.get(), 64, e), e, "nack responder");
  check(rtcstack_interceptors_add_receiver_reports(stages.get(), 0, e), e, "receiver reports");
  check(rtcstack_interceptors_add_sender_reports(stages.get(), 0, e), e, "sender reports");
  // The sequence numbers travel in a header extension and the feedback refers to them, so both are
  // registered for each kind. This does not depend on the options: peers with different options
  // still negotiate the same set.
  for (int kind : {RTCSTACK_KIND_VIDEO, RTCSTACK_KIND_AUDIO}) {
    check(rtcstack_media_engine_register_feedback(engine.get(), kind, str("transport-cc"),
                                                  str(""), e), e, "transport-cc feedback");
    check(rtcstack_media_engine_register_header_extension(engine.get(), kind,
                                                          str(rtcstack_transport_cc_uri()), e),
          e, "transport-cc extension");
  }
  check(rtcstack_interceptors_add_twcc_feedback(stages.get(), 0, e), e, "twcc feedback");
  // Without this stage the sent packets carry no transport-wide numbers, and the other side's
  // feedback stage has nothing to report on.
  if (options.twcc_sequence_numbers) {
    check(rtcstack_interceptors_add_twcc_sequence_numbers(stages.get(), e), e, "twcc numbers");
  }
  Handle settings(rtcstack_settings_new());
  // Needed together with the filter below: that one admits only 127.x.x.x addresses, and without
  // loopback no host candidate would be left.
  check(rtcstack_settings_set_include_loopback(settings.get(), 1, e), e, "loopback");
  rtcstack_str loopback = str("127.0.0.0/8");
  check(rtcstack_settings_set_ip_filter(settings.get(), &loopback, 1, e), e, "ip filter");
  // With mDNS on, host candidates could carry a .local name in place of the address that the tests
  // compare.
  check(rtcstack_settings_set_mdns_mode(settings.get(), RTCSTACK_MDNS_DISABLED, e), e, "mdns");
  check(rtcstack_settings_set_network_types(settings.get(), RTCSTACK_NETWORK_UDP4, e), e,
        "network types");
  Handle api;
  check(rtcstack_api_new(engine.get(), stages.get(), settings.get(), api.out(), e), e, "api");
  return api;
}

// One side of a loopback pair. The sinks are declared before the handles so that they outlive
// the connection (the bridge's callbacks may use them until the connection is closed).
struct TestPeer {
  // The bridge gets this member's address as the user argument. The mutex inside makes the whole
  // peer neither copyable nor movable, so the address stays fixed.
  PeerSink sink;
  // Declared before pc, so the connection is released before the API it came from.
  Handle api;
  Handle pc;

  explicit TestPeer(const Options& options = {}, const std::vector<ServerEntry>& servers = {})
      : api(make_api(options)) {
    Error e;
    // The entries below point into these vectors and into the strings of servers. All URLs are
    // collected first, because a vector that grows can move its elements and leave earlier
    // pointers dangling.
    std::vector<std::vector<rtcstack_str>> urls;
    std::vector<rtcstack_ice_server> entries;
    for (const auto& s : servers) {
      urls.emplace_back();
      for (const auto& u : s.urls) urls.back().push_back(str(u));
    }
    for (size_t i = 0; i < servers.size(); ++i) {
      entries.push_back({urls[i].data(), urls[i].size(), str(servers[i].username),
                         str(servers[i].credential)});
    }
    rtcstack_configuration config{};
    config.ice_servers = entries.data();
    config.ice_server_count = entries.size();
    config.ice_transport_policy = options.relay_only ? RTCSTACK_ICE_POLICY_RELAY
                                                     : RTCSTACK_ICE_POLICY_ALL;
    rtcstack_pc_callbacks callbacks = PeerSink::callbacks();
    // A throw here leaves the constructor unfinished: ~TestPeer does not run, but the members are
    // still destroyed.
    check(rtcstack_pc_new(api.get(), &config, &callbacks, &sink, pc.out(), e), e, "pc_new");
  }
  ~TestPeer() {
    // Close before the sinks go: afterwards no callback runs.
    Error e;
    // The status is ignored, as a destructor must not throw. The handles are released only
    // afterwards, when the members go.
    rtcstack_pc_close(pc.get(), e);
  }

  // Sets the local description and returns the complete one (all candidates in it).
  std::string complete_local(const std::string& description) {
    Error e;
    // Setting the local description starts the gathering, so the text passed in has no candidates
    // yet. That is why the description is read back from the connection after the wait.
    check(rtcstack_pc_set_local_description(pc.get(), str(description), e), e, "set local");
    rtcstack_status waited = rtcstack_pc_wait_gathering_complete(pc.get(), 20000, e);
    if (waited != RTCSTACK_OK) throw std::runtime_error("gathering did not complete");
    Buffer local;
    check(rtcstack_pc_local_description(pc.get(), local, e), e, "local description");
    return local.text();
  }
  // The offer is already the local description when this returns, so the connection then expects
  // the matching answer through accept().
  std::string offer(bool ice_restart = false) {
    Error e;
    Buffer offer;
    check(rtcstack_pc_create_offer(pc.get(), ice_restart, 0, offer, e), e, "create offer");
    return complete_local(offer.text());
  }
  std::string answer(const std::string& remote_offer) {
    Error e;
    // The remote offer has to be in place first, since the answer is built from it.
    check(rtcstack_pc_set_remote_description(pc.get(), str(remote_offer), e), e, "set remote");
    Buffer answer;
    check(rtcstack_pc_create_answer(pc.get(), answer, e), e, "create answer");
    return complete_local(answer.text());
  }
  void accept(const std::string& remote_answer) {
    Error e;
    check(rtcstack_pc_set_remote_description(pc.get(), str(remote_answer), e), e, "set remote");
  }
  bool wait_connected() {
    // Asks for the present state, because the recorded history would still hold an earlier
    // connection after a restart. The question is repeated when a callback notes something. A
    // connection that fails does not end the wait early: the result is false once kWait has
    // passed.
    return sink.wait([&] { return rtcstack_pc_connection_state(pc.get()) == RTCSTACK_PC_CONNECTED; });
  }
};

// Offer from `host`, answer from `op`, both complete (no trickle).
inline void negotiate(TestPeer& host, TestPeer& op, bool ice_restart = false) {
  // Runs from the inside out: the host's offer, the answer of op, then the host takes that answer.
  // It returns when the descriptions are exchanged; the connection itself still needs
  // wait_connected() on both sides.
  host.accept(op.answer(host.offer(ice_restart)));
}

inline std::vector<RtpPacket> packetize(rtcstack_handle packetizer, const std::string& frame,
                                        uint32_t samples) {
  Error e;
  rtcstack_packet_list list{};
  check(rtcstack_packetizer_packetize(packetizer, reinterpret_cast<const uint8_t*>(frame.data()),
                                      frame.size(), samples, &list, e), e, "packetize");
  std::vector<RtpPacket> out;
  for (size_t i = 0; i < list.count; ++i) {
    // The header is parsed from the copy, so its offsets refer to bytes that remain after the list
    // is freed.
    RtpPacket p{std::string(list.packets[i].data, list.packets[i].len), {}};
    check(rtcstack_rtp_parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), p.bytes.size(),
                             &p.header, e), e, "rtp parse");
    out.push_back(std::move(p));
  }
  rtcstack_packet_list_free(&list);
  return out;
}

// Works on the offset and length of the parsed header, so a packet whose header was never filled
// gives an empty string. An offset beyond the bytes throws.
inline std::string payload_of(const RtpPacket& p) {
  return p.bytes.substr(p.header.payload_offset, p.header.payload_len);
}

// Expects the payload alone, as payload_of() returns it, and throws if it cannot be parsed as VP8.
inline rtcstack_vp8_descriptor descriptor_of(const std::string& payload) {
  Error e;
  rtcstack_vp8_descriptor d{};
  check(rtcstack_vp8_depacketize(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                                 &d, e), e, "vp8 depacketize");
  return d;
}

struct Candidate {
  std::string protocol;
  std::string address;
  int port = 0;
  std::string type;
};

// A description is a JSON object with the SDP text under "sdp"; malformed JSON or a missing key
// throws.
inline std::string sdp_of(const std::string& description) {
  return nlohmann::json::parse(description).at("sdp").get<std::string>();
}

// Returns what follows the prefix on each matching line, in the order of the SDP, from the session
// and media parts alike. With the prefix "a=ice-ufrag:" the line "a=ice-ufrag:abcd" gives "abcd".
inline std::vector<std::string> sdp_lines(const std::string& description, std::string_view prefix) {
  std::vector<std::string> found;
  std::istringstream in(sdp_of(description));
  std::string line;
  while (std::getline(in, line)) {
    // SDP lines end in CR LF and getline removes only the LF; a CR left behind would spoil
    // comparisons of the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// "a=candidate:<foundation> <component> <protocol> <priority> <address> <port> typ <type> ..."
inline std::vector<Candidate> candidates_of(const std::string& description) {
  std::vector<Candidate> out;
  for (const auto& line : sdp_lines(description, "a=candidate:")) {
    std::istringstream in(line);
    std::string foundation, component, priority, typ;
    Candidate c;
    in >> foundation >> component >> c.protocol >> priority >> c.address >> c.port >> typ >> c.type;
    out.push_back(c);
  }
  return out;
}

// Takes the first one in the description, or an empty string without any. An ICE restart brings a
// new value, so comparing two descriptions shows whether one took place.
inline std::string ufrag_of(const std::string& description) {
  auto lines = sdp_lines(description, "a=ice-ufrag:");
  return lines.empty() ? std::string() : lines.front();
}

// Called before offer(), it gives the offer a data section to negotiate. The caller has to keep
// the returned Handle, which releases the channel when it goes.
inline Handle make_channel(TestPeer& peer, std::string_view label,
                           const rtcstack_dc_options* options = nullptr) {
  Error e;
  Handle channel;
  check(rtcstack_pc_create_data_channel(peer.pc.get(), str(label), options, channel.out(), e), e,
        "create data channel");
  return channel;
}

inline void send(rtcstack_handle channel, const std::string& data, bool is_text) {
  Error e;
  check(rtcstack_dc_send(channel, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                         is_text, e), e, "send");
}

// The announced channel of `peer` with this label and its sink, once both exist.
inline ChannelSink* announced(TestPeer& peer, std::string_view label, rtcstack_handle* handle = nullptr) {
  // Stays null when the wait runs out, and handle is then left unwritten. The pointer remains
  // valid as long as the peer, since sinks are not removed.
  ChannelSink* found = nullptr;
  peer.sink.wait([&] {
    for (size_t i = 0; i < peer.sink.channels.size(); ++i) {
      // Index i pairs a channel with its sink because the callback adds both under one lock. With
      // auto_install off from the start no sink exists, so the wait lasts its full limit. Of
      // several channels with one label, the first announced is taken.
      if (peer.sink.channels[i].second == label && i < peer.sink.channel_sinks.size()) {
        found = peer.sink.channel_sinks[i].get();
        if (handle) *handle = peer.sink.channels[i].first;
        return true;
      }
    }
    return false;
  });
  return found;
}

// Bytes that differ from frame to frame and position to position.
inline std::string pattern(size_t len, unsigned seed) {
  std::string s(len, '\0');
  // The same length and seed give the same bytes, so the receiving side can compute what to
  // expect. Unsigned arithmetic wraps by definition. Seed 0 starts at x = 1, and the first step
  // gives 1103527590, whose top byte is 65, the letter A.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short periods:
    // the lowest byte after 256 steps.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace qb::rtcstack_test
