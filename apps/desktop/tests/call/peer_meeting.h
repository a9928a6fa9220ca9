// Two live sessions in one process, a host and an operator, joined by a small signaling relay of
// the test and talking over real peer connections on loopback, optionally through a network that
// can be cut; shared by the tests that need a whole meeting.
#pragma once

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

namespace qb::call::testing {

using namespace std::chrono_literals;
using nlohmann::json;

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

inline Seen describe(const SessionEvent& e) {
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

inline std::size_t count_seen(const std::vector<Seen>& seen, std::size_t tag, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i < seen.size(); ++i) n += seen[i].tag == tag;
  return n;
}

inline bool saw_message(const std::vector<Seen>& seen, std::size_t tag, bool is_files, const std::string& text) {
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
      if (prepare_files) {
        host.run(await_file_preparation(host.s()));
        op.run(await_file_preparation(op.s()));
      }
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
  bool prepare_files = false;  // each round also runs both sessions' file-preparation source
  std::vector<json> held;
  std::vector<json> host_sent, op_sent;  // what each session queued for the server
  std::vector<json> to_host, to_op;      // what the server handed to each
  std::vector<Seen> host_seen, op_seen;  // each session's queue
};
}  // namespace qb::call::testing
