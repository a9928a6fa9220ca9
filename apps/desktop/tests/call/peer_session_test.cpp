// Two live sessions in one process, a host and an operator, joined by a small signaling relay of
// the test and talking over real peer connections on loopback: the meeting with its channels and
// greetings, ping and pong, the ICE-server and offer rules, removal during a negotiation, the
// channel message limit, unknown channels, and the host's recovery of a broken connection.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "call/transport.h"
#include "rtc/peer_connection.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;

constexpr const char* kHostId = "h";
constexpr const char* kOperatorId = "op";

// The position of an event kind in SessionEvent.
template <typename T, std::size_t I = 0>
constexpr std::size_t tag_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, SessionEvent>, T>) {
    return I;
  } else {
    return tag_of<T, I + 1>();
  }
}
constexpr std::size_t kLocalDescription = tag_of<event::LocalDescription>();
constexpr std::size_t kClipboardOpened = tag_of<event::ClipboardChannelOpened>();
constexpr std::size_t kClipboardMessage = tag_of<event::ClipboardMessage>();
constexpr std::size_t kChannelOpened = tag_of<event::ChannelOpened>();
constexpr std::size_t kChannelMessage = tag_of<event::ChannelMessage>();

// What one session's queue carried, as the test reads it back.
struct Seen {
  std::size_t tag = 0;
  bool is_files = false;
  std::string text;  // message bytes, or the description's type or failure
  std::string peer;
};

Seen describe(const SessionEvent& e) {
  Seen seen;
  seen.tag = e.index();
  auto text_of = [](const SharedBytes& bytes) { return bytes ? std::string(bytes->begin(), bytes->end()) : ""; };
  if (const auto* d = std::get_if<event::LocalDescription>(&e)) {
    seen.peer = d->peer_id;
    if (const auto* failure = std::get_if<Error>(&d->description)) {
      seen.text = failure->message();
    } else {
      seen.text = std::get<json>(d->description).value("type", "");
    }
  } else if (const auto* o = std::get_if<event::ChannelOpened>(&e)) {
    seen.is_files = o->is_files;
    seen.peer = o->peer_id;
  } else if (const auto* m = std::get_if<event::ChannelMessage>(&e)) {
    seen.is_files = m->is_files;
    seen.text = text_of(m->bytes);
    seen.peer = m->peer_id;
  } else if (const auto* c = std::get_if<event::ClipboardChannelOpened>(&e)) {
    seen.peer = c->peer_id;
  } else if (const auto* c = std::get_if<event::ClipboardMessage>(&e)) {
    seen.text = text_of(c->bytes);
    seen.peer = c->peer_id;
  }
  return seen;
}

std::size_t count_seen(const std::vector<Seen>& seen, std::size_t tag, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < seen.size(); ++i) n += seen[i].tag == tag;
  return n;
}

bool saw_message(const std::vector<Seen>& seen, std::size_t tag, bool is_files, const std::string& text) {
  for (const Seen& s : seen) {
    if (s.tag == tag && s.is_files == is_files && s.text == text) return true;
  }
  return false;
}

// The network between the two PCs: every loopback candidate that a description carries is
// replaced by a UDP forwarder of its own, and the forwarders can be cut (every packet dropped)
// and mended. Each source that sends to a forwarder gets its own leg towards the target, so both
// ends see a consistent pair of addresses, as behind a NAT.
class LoopbackNetwork {
 public:
  LoopbackNetwork() : thread_([this] { io_.run(); }) {}
  ~LoopbackNetwork() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  void cut(bool on) { cut_->store(on); }

  // Returns the description with the port of each loopback host candidate replaced by its
  // forwarder's; `replaced` counts them.
  json rewrite(json description, int& replaced) {
    replaced = 0;
    if (!description.is_object() || !description.contains("sdp") || !description["sdp"].is_string()) {
      return description;
    }
    const std::string sdp = description["sdp"];
    std::string out;
    for (std::size_t at = 0; at < sdp.size();) {
      const std::size_t eol = std::min(sdp.find('\n', at), sdp.size());
      std::string line = sdp.substr(at, eol - at);
      at = eol + 1;
      const bool cr = !line.empty() && line.back() == '\r';
      if (cr) line.pop_back();
      // a=candidate:<foundation> <component> udp <priority> <address> <port> typ host ...
      std::vector<std::string> fields;
      for (std::size_t f = 0; f <= line.size();) {
        const std::size_t blank = std::min(line.find(' ', f), line.size());
        fields.push_back(line.substr(f, blank - f));
        f = blank + 1;
      }
      if (line.rfind("a=candidate:", 0) == 0 && fields.size() >= 8 && fields[2] == "udp" && fields[4] == "127.0.0.1" &&
          fields[6] == "typ" && fields[7] == "host") {
        fields[5] = std::to_string(forwarder_port(static_cast<unsigned short>(std::stoi(fields[5]))));
        line.clear();
        for (std::size_t f = 0; f < fields.size(); ++f) line += (f ? " " : "") + fields[f];
        ++replaced;
      }
      out += line;
      if (cr) out += '\r';
      if (eol < sdp.size()) out += '\n';
    }
    description["sdp"] = out;
    return description;
  }

 private:
  using udp = asio::ip::udp;

  // Packets from one source towards the target, and the target's answers back to it.
  struct Leg {
    Leg(asio::io_context& io, udp::endpoint src)
        : back(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)), source(src) {}
    udp::socket back;
    udp::endpoint source;
    udp::endpoint from;
    std::array<std::uint8_t, 65536> buffer{};
  };

  struct Forwarder {
    Forwarder(asio::io_context& context, udp::endpoint to, std::shared_ptr<std::atomic<bool>> cut_flag)
        : io(context),
          front(context, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
          target(to),
          cut(std::move(cut_flag)) {}

    void receive() {
      front.async_receive_from(asio::buffer(buffer), from, [this](asio::error_code ec, std::size_t n) {
        if (ec) return;
        if (!cut->load()) {
          auto& leg = legs[from];
          if (!leg) {
            leg = std::make_unique<Leg>(io, from);
            answer(*leg);
          }
          asio::error_code ignored;
          leg->back.send_to(asio::buffer(buffer.data(), n), target, 0, ignored);
        }
        receive();
      });
    }

    void answer(Leg& leg) {
      leg.back.async_receive_from(asio::buffer(leg.buffer), leg.from, [this, &leg](asio::error_code ec, std::size_t n) {
        if (ec) return;
        if (!cut->load() && leg.from == target) {
          asio::error_code ignored;
          front.send_to(asio::buffer(leg.buffer.data(), n), leg.source, 0, ignored);
        }
        answer(leg);
      });
    }

    asio::io_context& io;
    udp::socket front;
    udp::endpoint target;
    std::shared_ptr<std::atomic<bool>> cut;
    udp::endpoint from;
    std::array<std::uint8_t, 65536> buffer{};
    std::map<udp::endpoint, std::unique_ptr<Leg>> legs;
  };

  // The forwarder's own port for a target port, made on the network's thread at first use.
  unsigned short forwarder_port(unsigned short target_port) {
    std::promise<unsigned short> port;
    asio::post(io_, [&] {
      auto& f = forwarders_[target_port];
      if (!f) {
        f = std::make_unique<Forwarder>(io_, udp::endpoint(asio::ip::address_v4::loopback(), target_port), cut_);
        f->receive();
      }
      port.set_value(f->front.local_endpoint().port());
    });
    return port.get_future().get();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  std::shared_ptr<std::atomic<bool>> cut_ = std::make_shared<std::atomic<bool>>(false);
  std::map<unsigned short, std::unique_ptr<Forwarder>> forwarders_;  // by target port
  std::thread thread_;
};

// A host and an operator session and the signaling relay between them, which routes what each
// queued as the server would within one host's group.
struct Meeting {
  explicit Meeting(LoopbackNetwork* net = nullptr) : network(net) {}

  Harness& other(Harness& h) { return &h == &host ? op : host; }
  const char* id_of(Harness& h) { return &h == &host ? kHostId : kOperatorId; }

  // Joins both, lets the operator ask to join and the host approve it.
  void begin() {
    deliver(host, {{"type", "joined"}, {"id", kHostId}, {"code", "12345678"}, {"inviteMs", 600000}});
    deliver(op, {{"type", "joined"}, {"id", kOperatorId}, {"approvalMs", 90000}});
    deliver(host, {{"type", "request"}, {"id", kOperatorId}, {"name", "김상담"}, {"approvalMs", 90000}});
    ASSERT_TRUE(host.command(std::string("approve ") + kOperatorId));
    relay();
  }

  // Hands one server message to a session (or keeps it aside when the test holds that type).
  void deliver(Harness& to, json message) {
    const std::string type = message.value("type", "");
    if (&to == &op && held_types.contains(type)) {
      held.push_back(std::move(message));
      return;
    }
    (&to == &host ? to_host : to_op).push_back(message);
    to.run(run_session_signal(to.s(), std::move(message)));
  }

  // Delivers what was held for the operator, in order.
  void release_held() {
    held_types.clear();
    std::vector<json> messages = std::move(held);
    held.clear();
    for (json& m : messages) deliver(op, std::move(m));
  }

  void route(Harness& from, const json& m) {
    (&from == &host ? host_sent : op_sent).push_back(m);
    const std::string type = m.value("type", "");
    if (&from == &op && lose_operator_signals && type == "signal") return;
    if (type == "approve" && &from == &host) {
      deliver(host, {{"type", "ready"}, {"id", kOperatorId}});
      deliver(op, {{"type", "ready"}, {"id", kHostId}, {"console", false}, {"name", "고객 PC"}});
    } else if (type == "signal" && m.contains("description")) {
      json description = m["description"];
      if (network) {
        int replaced = 0;
        description = network->rewrite(std::move(description), replaced);
        EXPECT_GT(replaced, 0) << "a description without loopback candidates";
      }
      json out{{"type", "signal"}, {"from", id_of(from)}, {"description", std::move(description)}};
      if (m.value("relayRetry", false)) out["relayRetry"] = true;
      deliver(other(from), std::move(out));
    } else if (type == "ice") {
      deliver(from, ice_answer);
    }
  }

  // Routes everything both sessions queued for the server until nothing is left.
  void relay() {
    for (bool moved = true; moved;) {
      moved = false;
      for (Harness* h : {&host, &op}) {
        while (auto m = h->outgoing.try_recv()) {
          route(*h, *m);
          moved = true;
        }
      }
    }
  }

  // Hands every queued event of one session to it.
  void pump(Harness& h) {
    std::vector<Seen>& seen = &h == &host ? host_seen : op_seen;
    while (auto e = h.events.try_recv()) {
      seen.push_back(describe(*e));
      h.run(handle_session_event(h.s(), std::move(*e)));
    }
  }

  // Both sessions run (signaling relayed, events handled and, with `tick`, the session tick
  // every 180 ms) until `done` holds; false when it still does not after `limit`.
  template <typename Pred>
  // Generous: on a CI machine running every test at once, a lost packet on loopback can cost the
  // stack's transports seconds of retransmission back-off.
  bool run_until(Pred done, bool tick = false, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    auto next_tick = Clock::now();
    for (;;) {
      relay();
      pump(host);
      pump(op);
      relay();
      if (done()) return true;
      if (Clock::now() > deadline) return false;
      if (tick && Clock::now() >= next_tick) {
        host.run(run_session_tick(host.s()));
        op.run(run_session_tick(op.s()));
        next_tick += 180ms;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  static PeerLink* peer_of(Harness& h, const std::string& id) { return find_link(h.s(), id); }
  PeerLink* host_side() { return peer_of(host, kOperatorId); }
  PeerLink* operator_side() { return peer_of(op, kHostId); }

  static bool connected(PeerLink* p) {
    return p && p->connection && p->connection->state() == rtc::PeerState::connected;
  }
  static bool fully_bound(PeerLink* p) {
    return connected(p) && p->input_channel && p->files_channel && p->clipboard_channel;
  }
  bool both_connected() { return connected(host_side()) && connected(operator_side()); }

  // What a meeting that did not complete got to, for the failure message.
  std::string progress() {
    auto side = [](PeerLink* p) {
      if (!p || !p->connection) return std::string("no connection");
      return "state " + std::to_string(static_cast<int>(p->connection->state())) + " input " +
             std::to_string(p->input_channel != nullptr) + " files " + std::to_string(p->files_channel != nullptr) +
             " clipboard " + std::to_string(p->clipboard_channel != nullptr);
    };
    return "host: " + side(host_side()) + ", clipboard messages " + std::to_string(count_seen(host_seen, kClipboardMessage)) +
           "; operator: " + side(operator_side()) + ", clipboard messages " +
           std::to_string(count_seen(op_seen, kClipboardMessage));
  }

  // Runs the whole meeting up to both sides holding all three channels.
  void connect() {
    begin();
    ASSERT_TRUE(run_until([&] {
      return fully_bound(host_side()) && fully_bound(operator_side()) &&
             count_seen(host_seen, kClipboardMessage) > 0 && count_seen(op_seen, kClipboardMessage) > 0;
    })) << "the meeting did not complete: " << progress();
  }

  // The "signal" messages a session queued, from position `from` of its sent list on.
  static std::vector<json> signals(const std::vector<json>& sent, std::size_t from = 0) {
    std::vector<json> out;
    for (std::size_t i = from; i < sent.size(); ++i) {
      if (sent[i].value("type", "") == "signal") out.push_back(sent[i]);
    }
    return out;
  }

  LoopbackNetwork* network;  // when the peers talk through one; it outlives the meeting
  Harness host{true};
  Harness op{false, true};
  json ice_answer{{"type", "ice"}, {"servers", json::array()}};
  std::set<std::string> held_types;  // server messages to the operator that wait for release_held()
  bool lose_operator_signals = false;  // the relay loses what the operator sends in "signal"s
  std::vector<json> held;
  std::vector<json> host_sent, op_sent;  // what each session queued for the server
  std::vector<json> to_host, to_op;      // what the server handed to each
  std::vector<Seen> host_seen, op_seen;  // each session's queue
};

std::string ice_ufrag(const json& description) {
  const std::string sdp = description.value("sdp", "");
  const std::string key = "a=ice-ufrag:";
  const std::size_t at = sdp.find(key);
  if (at == std::string::npos) return "";
  const std::size_t end = sdp.find_first_of("\r\n", at);
  return sdp.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

TEST(PeerSessionTest, TheWholeMeetingBindsEveryChannelAndTheGreetingsCross) {
  Meeting m;
  m.held_types = {"ice"};  // the operator's server list comes late
  m.begin();
  ASSERT_TRUE(m.run_until([&] { return find_participant(m.op.s(), kHostId) && find_participant(m.op.s(), kHostId)->pending_offer; }));
  // The offer waits for the operator's own list: no connection yet, nothing answered.
  EXPECT_EQ(link_count(m.op.s()), 0u);
  EXPECT_TRUE(Meeting::signals(m.op_sent).empty());
  const std::vector<json> offers = Meeting::signals(m.host_sent);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0]["to"], kOperatorId);
  EXPECT_EQ(offers[0]["description"]["type"], "offer");
  EXPECT_FALSE(offers[0].contains("relayRetry"));
  EXPECT_NE(offers[0]["description"]["sdp"].get<std::string>().find("a=candidate:"), std::string::npos)
      << "the offer carries its gathered candidates";

  m.release_held();
  ASSERT_TRUE(m.run_until([&] {
    return Meeting::fully_bound(m.host_side()) && Meeting::fully_bound(m.operator_side()) &&
           saw_message(m.host_seen, kClipboardMessage, false, std::string(kClipboardGreeting)) &&
           saw_message(m.op_seen, kClipboardMessage, false, std::string(kClipboardGreeting));
  })) << "channels or greetings missing";
  EXPECT_FALSE(find_participant(m.op.s(), kHostId)->pending_offer);
  const std::vector<json> answers = Meeting::signals(m.op_sent);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["to"], kHostId);
  EXPECT_EQ(answers[0]["description"]["type"], "answer");

  for (PeerLink* p : {m.host_side(), m.operator_side()}) {
    EXPECT_EQ(p->input_channel->label(), kInputChannel);
    EXPECT_EQ(p->files_channel->label(), kFilesChannel);
    EXPECT_EQ(p->clipboard_channel->label(), kClipboardChannel);
  }
  EXPECT_TRUE(m.host_side()->clipboard_requested);
  // Each side greeted on files-v1 and the host created the clipboard channel once.
  const std::string files_greeting(kFilesGreeting);
  EXPECT_TRUE(saw_message(m.host_seen, kChannelMessage, true, files_greeting));
  EXPECT_TRUE(saw_message(m.op_seen, kChannelMessage, true, files_greeting));
  EXPECT_EQ(count_seen(m.host_seen, kClipboardOpened), 1u);
  EXPECT_EQ(count_seen(m.op_seen, kClipboardOpened), 1u);
  EXPECT_EQ(count_seen(m.host_seen, kChannelOpened), 2u);
  EXPECT_EQ(count_seen(m.op_seen, kChannelOpened), 2u);
  // Without a tick nothing else was said, and input-v1 has no greeting.
  for (const auto* seen : {&m.host_seen, &m.op_seen}) {
    for (const Seen& s : *seen) {
      EXPECT_FALSE(s.tag == kChannelMessage && !s.is_files) << s.text;
      EXPECT_NE(s.peer, "");
    }
  }
  for (const Seen& s : m.host_seen) EXPECT_EQ(s.peer, kOperatorId);
  for (const Seen& s : m.op_seen) EXPECT_EQ(s.peer, kHostId);
}

TEST(PeerSessionTest, AWindowedOperatorMeasuresAndTheHostAnswersItsPings) {
  Meeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  Diagnostics& d = m.op.s().diagnostics;
  // The first measurement only sets the baseline.
  m.op.run(run_session_tick(m.op.s()));
  EXPECT_EQ(d.sampled_at, m.op.now);
  EXPECT_TRUE(d.samples.empty());
  EXPECT_EQ(d.path, kPathDirect);

  m.op.advance(2s);
  m.op.run(run_session_tick(m.op.s()));
  ASSERT_EQ(d.samples.size(), 1u);
  EXPECT_NE(d.samples[0].second.find("직접 연결"), std::string::npos) << d.samples[0].second;
  EXPECT_NE(d.samples[0].second.find("측정 중"), std::string::npos) << d.samples[0].second;
  EXPECT_EQ(d.ping_n, 1u);

  // The pong comes back 37 ms later by the operator's clock; ticks in between measure nothing.
  m.op.advance(37ms);
  ASSERT_TRUE(m.run_until([&] { return d.rtt.has_value(); }, true)) << "no pong";
  EXPECT_EQ(*d.rtt, 37ms);
  EXPECT_EQ(d.samples.size(), 1u);
  EXPECT_TRUE(
      saw_message(m.host_seen, kChannelMessage, false, R"({"decodeBusy":false,"n":1,"rttMs":null,"type":"ping"})"));
  EXPECT_TRUE(saw_message(m.op_seen, kChannelMessage, false, R"({"n":1,"quiet":false,"type":"pong"})"));

  // The next line shows that time, and the next ping carries it to the host's delay trend.
  m.op.advance(2s);
  ASSERT_TRUE(m.run_until([&] { return d.samples.size() == 2 && d.rtt.has_value(); }, true)) << "no second pong";
  EXPECT_EQ(d.samples.back().second.rfind("직접 연결  ·  37 ms  ·  ", 0), 0u) << d.samples.back().second;
  EXPECT_EQ(d.text.rfind("0초 전   직접 연결  ·  37 ms", 0), 0u) << d.text;
  EXPECT_TRUE(
      saw_message(m.host_seen, kChannelMessage, false, R"({"decodeBusy":false,"n":2,"rttMs":37,"type":"ping"})"));
  EXPECT_TRUE(saw_message(m.op_seen, kChannelMessage, false, R"({"n":2,"quiet":false,"type":"pong"})"));
  ASSERT_TRUE(m.host_side()->stream);
  EXPECT_EQ(m.host_side()->stream->trend.delay_baseline, 37u);
}

TEST(PeerSessionTest, OffersBeforeReadyAreIgnoredAndAMissingServerListStillConnects) {
  Meeting m;
  m.ice_answer = {{"type", "ice"}};  // no "servers" at all
  m.held_types = {"ready"};
  m.begin();
  ASSERT_TRUE(m.run_until([&] { return !Meeting::signals(m.host_sent).empty(); })) << "the host made no offer";
  ASSERT_TRUE(m.host.s().ice_servers);
  EXPECT_TRUE(m.host.s().ice_servers->is_null());
  // The offer reached the operator before its "ready": dropped, nothing stored or built.
  json offer;
  for (const json& message : m.to_op) {
    if (message.value("type", "") == "signal") offer = message;
  }
  ASSERT_TRUE(offer.is_object()) << "the offer was not relayed";
  EXPECT_TRUE(m.op.s().participants.empty());
  EXPECT_TRUE(m.op_sent.empty());

  m.release_held();
  m.relay();
  ASSERT_TRUE(m.op.s().ice_servers);
  EXPECT_TRUE(m.op.s().ice_servers->is_null());
  EXPECT_EQ(link_count(m.op.s()), 0u) << "no offer is waiting, so nothing is built";

  // The same offer after "ready" is stored and answered on a connection without servers.
  m.deliver(m.op, offer);
  ASSERT_TRUE(m.run_until([&] {
    return Meeting::fully_bound(m.host_side()) && Meeting::fully_bound(m.operator_side());
  })) << "no connection without servers";
  EXPECT_EQ(Meeting::signals(m.op_sent).size(), 1u);
}

// A UDP socket on loopback that never answers: a STUN server that keeps gathering busy.
struct SilentServer {
  asio::io_context io;
  asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  std::string url() const { return "stun:127.0.0.1:" + std::to_string(socket.local_endpoint().port()); }
};

TEST(PeerSessionTest, RemovalDuringTheFirstNegotiationAbortsItAndClosesInTheBackground) {
  // The last way only closes the connection under the running negotiation: it shows what the
  // other two would look like if the removal let the negotiation run on.
  enum class Way { left, remove_participant, close_only };
  for (const Way way : {Way::left, Way::remove_participant, Way::close_only}) {
    SCOPED_TRACE(static_cast<int>(way));
    SilentServer stun;
    Meeting m;
    m.ice_answer = {{"type", "ice"}, {"servers", json::array({{{"urls", json::array({stun.url()})}}})}};
    m.begin();
    ASSERT_FALSE(HasFatalFailure());
    PeerLink* p = m.host_side();
    ASSERT_TRUE(p) << "the host built no connection";
    ASSERT_TRUE(p->negotiation);
    const TaskHandle negotiation = p->negotiation.handle();
    const rtc::PeerConnectionPtr connection = p->connection;
    ASSERT_FALSE(negotiation.finished()) << "gathering towards the silent server should still run";

    switch (way) {
      case Way::left:
        m.deliver(m.host, {{"type", "left"}, {"id", kOperatorId}});
        break;
      case Way::remove_participant:
        m.host.run(remove_participant(m.host.s(), kOperatorId));
        break;
      case Way::close_only:
        spawn_task(m.host.runtime->executor(), close_peer_task(connection));
        break;
    }
    if (way != Way::close_only) {
      EXPECT_EQ(m.host.out.back(), std::string("LEFT ") + kOperatorId);
      EXPECT_TRUE(m.host.s().participants.empty());
    }

    // The connection closes in the background, and the task ends.
    const auto deadline = Clock::now() + 30s;
    while ((!negotiation.finished() || connection->state() != rtc::PeerState::closed) && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(negotiation.finished());
    EXPECT_EQ(static_cast<int>(connection->state()), static_cast<int>(rtc::PeerState::closed));
    m.pump(m.host);
    m.relay();
    EXPECT_TRUE(Meeting::signals(m.host_sent).empty());
    EXPECT_TRUE(m.host.s().participants.empty());
    if (way == Way::close_only) {
      // A negotiation left running reports its failure: the host rejects and removes the peer.
      ASSERT_EQ(count_seen(m.host_seen, kLocalDescription), 1u);
      EXPECT_EQ(m.host.s().status.rfind("상담원 연결 실패 · ", 0), 0u) << m.host.s().status;
      ASSERT_FALSE(m.host_sent.empty());
      EXPECT_EQ(m.host_sent.back(), (json{{"to", kOperatorId}, {"type", "reject"}}));
    } else {
      EXPECT_EQ(count_seen(m.host_seen, kLocalDescription), 0u);
    }
  }
}

TEST(PeerSessionTest, ChannelMessagesOverTheLimitAreDroppedAndTheLimitItselfPasses) {
  Meeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  struct Case {
    bool from_operator;
    bool files;
  } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from_operator ? "operator to host" : "host to operator") +
                 (c.files ? " on files-v1" : " on input-v1"));
    PeerLink* sender = c.from_operator ? m.operator_side() : m.host_side();
    std::vector<Seen>& seen = c.from_operator ? m.host_seen : m.op_seen;
    const std::size_t mark = seen.size();
    const ChannelHandle& channel = c.files ? sender->files_channel : sender->input_channel;
    // In channel order: the long one would arrive first if it were let through.
    channel->send_text(std::string(kMaxChannelMessage + 1, 'a'));
    channel->send_text(std::string(kMaxChannelMessage, 'b'));
    channel->send_text("");
    std::vector<std::size_t> sizes;
    ASSERT_TRUE(m.run_until([&] {
      sizes.clear();
      for (std::size_t i = mark; i < seen.size(); ++i) {
        if (seen[i].tag == kChannelMessage && seen[i].is_files == c.files) sizes.push_back(seen[i].text.size());
      }
      return sizes.size() >= 2;
    })) << "nothing arrived";
    EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaxChannelMessage, 0}));
    EXPECT_EQ(seen[mark].text, std::string(kMaxChannelMessage, 'b'));
  }
}

// A channel the host announces under a label of its own making.
struct Announced {
  Announced(rtc::PeerConnection& connection, std::string name)
      : label(std::move(name)), channel(connection.create_data_channel(label)) {
    rtc::ChannelHandlers handlers;
    handlers.open = [flag = opened] { flag->store(true); };
    channel->set_handlers(std::move(handlers));
  }
  // Closed by the operator, whether it opened first or was refused before it could.
  bool closed_by_peer() const { return channel->is_closed(); }

  std::string label;
  ChannelHandle channel;
  std::shared_ptr<std::atomic<bool>> opened = std::make_shared<std::atomic<bool>>(false);
};

const char* const kOtherLabels[] = {"input-v2", "Input-v1", "input-v1 ", "files-v2", "clipboard-files-v2"};

TEST(PeerSessionTest, TheOperatorsSessionNeverHearsOfChannelsWithOtherLabels) {
  Meeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  PeerLink* host_side = m.host_side();
  PeerLink* op_side = m.operator_side();
  const ChannelHandle input = op_side->input_channel, files = op_side->files_channel,
                      clipboard = op_side->clipboard_channel;
  const std::size_t mark = m.op_seen.size();

  std::vector<Announced> announced;
  for (const char* label : kOtherLabels) announced.emplace_back(*host_side->connection, label);
  // Each one opens, or is refused so early that it closes without having opened.
  ASSERT_TRUE(m.run_until([&] {
    for (const Announced& a : announced) {
      if (!a.opened->load() && !a.channel->is_closed()) return false;
    }
    return true;
  })) << "an announced channel was neither opened nor closed";
  // What the host says on them while they are open goes nowhere either.
  for (const Announced& a : announced) {
    try {
      a.channel->send_text(R"({"type":"ping","n":1,"decodeBusy":false})");
    } catch (const Error&) {
      // Closed already.
    }
  }

  // Channel order on input-v1 tells when what the host announced before has been handled.
  const std::string marker = R"({"type":"marker"})";
  host_side->input_channel->send_text(marker);
  ASSERT_TRUE(m.run_until([&] { return saw_message(m.op_seen, kChannelMessage, false, marker); }));
  for (std::size_t i = mark; i < m.op_seen.size(); ++i) {
    EXPECT_TRUE(m.op_seen[i].tag == kChannelMessage && m.op_seen[i].text == marker) << m.op_seen[i].text;
  }
  EXPECT_EQ(op_side->input_channel, input);
  EXPECT_EQ(op_side->files_channel, files);
  EXPECT_EQ(op_side->clipboard_channel, clipboard);
  EXPECT_TRUE(Meeting::connected(op_side));
}

// The stack hands an announced channel over before it has opened it, and a close asked for in
// that moment does not stop the opening; some rounds here hit that moment, so the operator must
// close such a channel again once it is open.
TEST(PeerSessionTest, TheOperatorClosesEveryChannelWithAnotherLabel) {
  Meeting m;
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  for (int round = 0; round < 8; ++round) {
    for (const char* label : kOtherLabels) {
      Announced a(*m.host_side()->connection, label);
      ASSERT_TRUE(m.run_until([&] { return a.closed_by_peer(); }))
          << "round " << round << ": [" << label << "] stayed open (opened " << a.opened->load() << ")";
      EXPECT_THROW(a.channel->send_text("x"), Error);
    }
  }
}

TEST(PeerSessionTest, TheHostReoffersABrokenConnectionAtMostEveryTwelveSeconds) {
  LoopbackNetwork network;
  Meeting m(&network);
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  const std::string first_ufrag = ice_ufrag(Meeting::signals(m.host_sent).at(0)["description"]);
  const auto start = m.host.now;

  auto broken = [](PeerLink* p) {
    const rtc::PeerState state = p->connection->state();
    return state == rtc::PeerState::disconnected || state == rtc::PeerState::failed;
  };
  auto reoffers = [&](std::size_t from) { return Meeting::signals(m.host_sent, from); };

  // The path breaks: the host's tick spawns one re-offer with an ICE restart.
  std::size_t mark = m.host_sent.size();
  network.cut(true);
  ASSERT_TRUE(m.run_until([&] { return !reoffers(mark).empty(); }, true)) << "no re-offer";
  EXPECT_EQ(m.host.s().participants.at(kOperatorId).recovered_at, start);
  json reoffer = reoffers(mark).at(0);
  EXPECT_EQ(reoffer["to"], kOperatorId);
  EXPECT_EQ(reoffer["description"]["type"], "offer");
  EXPECT_FALSE(reoffer.contains("relayRetry"));
  EXPECT_NE(ice_ufrag(reoffer["description"]), first_ufrag) << "the re-offer restarts ICE";

  // The path comes back: the operator's answer to the re-offer reconnects both.
  network.cut(false);
  ASSERT_TRUE(m.run_until([&] { return m.both_connected(); }, true)) << "no reconnection after the restart";
  EXPECT_EQ(reoffers(mark).size(), 1u);

  // It breaks again within 12 s of the first re-offer: nothing is sent, up to 12 s exactly.
  mark = m.host_sent.size();
  network.cut(true);
  m.host.now = start + 6s;
  ASSERT_TRUE(m.run_until([&] { return broken(m.host_side()) && m.host_side()->connection->signaling_stable(); }, true))
      << "the connection did not break";
  for (const auto at : {start + 6s, start + 12s}) {
    m.host.now = at;
    m.host.run(run_session_tick(m.host.s()));
    EXPECT_TRUE(m.host.s().reconnecting);
  }
  m.relay();
  EXPECT_TRUE(reoffers(mark).empty());
  EXPECT_EQ(m.host.s().participants.at(kOperatorId).recovered_at, start);

  // Past 12 s the next re-offer goes out, once.
  m.host.now = start + 12s + 1ms;
  m.host.run(run_session_tick(m.host.s()));
  EXPECT_EQ(m.host.s().participants.at(kOperatorId).recovered_at, m.host.now);
  ASSERT_TRUE(m.run_until([&] { return !reoffers(mark).empty(); })) << "no second re-offer";
  network.cut(false);
  ASSERT_TRUE(m.run_until([&] { return m.both_connected(); }, true)) << "no reconnection after the second restart";
  EXPECT_EQ(reoffers(mark).size(), 1u);
  EXPECT_FALSE(reoffers(mark).at(0).contains("relayRetry"));
}

// This stack cannot roll a local offer back: a re-offer whose answer never arrives leaves the
// host's connection waiting for it, and the tick re-offers only from stable. Past the answer
// limit the host builds the connection anew, and the operator replaces its broken one.
TEST(PeerSessionTest, TheHostRebuildsAConnectionWhoseReofferNeverGetsAnAnswer) {
  LoopbackNetwork network;
  Meeting m(&network);
  m.connect();
  ASSERT_FALSE(HasFatalFailure());
  const auto start = m.host.now;
  const rtc::PeerConnectionPtr old_host = m.host_side()->connection;
  const rtc::PeerConnectionPtr old_operator = m.operator_side()->connection;

  std::size_t mark = m.host_sent.size();
  m.lose_operator_signals = true;
  network.cut(true);
  ASSERT_TRUE(m.run_until([&] { return !Meeting::signals(m.host_sent, mark).empty(); }, true)) << "no re-offer";
  ASSERT_TRUE(m.run_until([&] {
    return Meeting::signals(m.op_sent).size() > 1 && !old_host->signaling_stable() &&
           old_operator->state() != rtc::PeerState::connected;
  })) << "the operator did not answer the re-offer, or its connection did not break";
  EXPECT_EQ(m.host_side()->reoffer_sent, start);

  // Up to the limit the host keeps waiting for the answer.
  m.host.now = start + kReofferAnswerLimit;
  m.host.run(run_session_tick(m.host.s()));
  EXPECT_EQ(m.host_side()->connection, old_host);

  // Past it the connection is built again; its offer tells the operator to replace its own.
  m.lose_operator_signals = false;
  mark = m.host_sent.size();
  m.host.now = start + kReofferAnswerLimit + 1ms;
  m.host.run(run_session_tick(m.host.s()));
  ASSERT_NE(m.host_side(), nullptr);
  EXPECT_NE(m.host_side()->connection, old_host);
  EXPECT_FALSE(m.host_side()->reoffer_sent);
  network.cut(false);
  ASSERT_TRUE(m.run_until([&] {
    return Meeting::fully_bound(m.host_side()) && Meeting::fully_bound(m.operator_side()) &&
           m.operator_side()->connection != old_operator;
  }, true)) << "no new connection: " << m.progress();
  const std::vector<json> offers = Meeting::signals(m.host_sent, mark);
  ASSERT_FALSE(offers.empty());
  EXPECT_EQ(offers.front()["description"]["type"], "offer");
  EXPECT_EQ(offers.front().value("relayRetry", false), true);
  EXPECT_TRUE(m.op.s().participants.at(kHostId).ready);
  EXPECT_TRUE(m.host.s().participants.at(kOperatorId).approved_name);
}

}  // namespace
}  // namespace qb::call
