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
#include "peer_meeting.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Harness;
using namespace testing;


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
  ASSERT_TRUE(m.host_side()->video);
  EXPECT_EQ(m.host_side()->video->trend.delay_baseline, 37u);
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
    // On files-v1 the receiver answers what is no file message with a cancel; those answers
    // cross with the next case's messages.
    std::vector<std::string> texts;
    ASSERT_TRUE(m.run_until([&] {
      texts.clear();
      for (std::size_t i = mark; i < seen.size(); ++i) {
        if (seen[i].tag == kChannelMessage && seen[i].is_files == c.files && seen[i].text != R"({"type":"cancel"})") {
          texts.push_back(seen[i].text);
        }
      }
      return texts.size() >= 2;
    })) << "nothing arrived";
    EXPECT_EQ(texts, (std::vector<std::string>{std::string(kMaxChannelMessage, 'b'), ""}));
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
