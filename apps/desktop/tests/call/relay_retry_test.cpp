// The host's relay retry with real peer connections: a connection built while the signaling server
// could issue no ICE servers, and that never got going, is dropped once servers arrive and built
// again, its offer marked "relayRetry".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "call/transport.h"
#include "session_harness.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

// Handles the host's queued events until a "signal" for `to` was queued; returns it.
nlohmann::json next_offer(Harness& h, const std::string& to) {
  const auto deadline = Clock::now() + 40s;
  while (Clock::now() < deadline) {
    while (auto e = h.events.try_recv()) h.run(handle_session_event(h.s(), std::move(*e)));
    while (auto m = h.outgoing.try_recv()) {
      if ((*m)["type"] == "signal" && (*m)["to"] == to) return *m;
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "no offer for " << to;
  return {};
}

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = Clock::now() + 30s;
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(RelayRetryTest, StalledConnectionFromAnOutageIsRebuiltWithTheServers) {
  Harness h(true);
  h.signal(R"({"type":"request","id":"op"})");
  h.command("approve op");
  h.signal(R"({"type":"ready","id":"op"})");
  h.sent();
  // No servers: the host tries directly and remembers that this connection came from the outage.
  h.signal(R"({"type":"error","code":"ice-unavailable"})");
  ASSERT_TRUE(find_link(h.s(), "op"));
  EXPECT_TRUE(find_link(h.s(), "op")->connecting);
  const nlohmann::json first = next_offer(h, "op");
  EXPECT_FALSE(first.contains("relayRetry"));
  const auto old_connection = find_link(h.s(), "op")->connection;

  // An operator that can only use relayed candidates and has none, so it sends no checks; its
  // answer names one candidate where nothing answers: the host's side stays connecting.
  rtc::PeerConfiguration relay_only;
  relay_only.relay_only = true;
  auto op = rtc::PeerConnection::create(h.runtime->executor(), relay_only, {});
  op->set_remote_description(first["description"].dump());
  nlohmann::json answer = h.run(negotiate_local_description(op, false, false));
  std::string sdp = answer["sdp"];
  const auto pwd = sdp.find("a=ice-pwd:");
  ASSERT_NE(pwd, std::string::npos);
  sdp.insert(sdp.find("\r\n", pwd) + 2, "a=candidate:1 1 udp 2130706431 127.0.0.1 9 typ host\r\n");
  answer["sdp"] = sdp;
  h.signal(nlohmann::json{{"type", "signal"}, {"from", "op"}, {"description", answer}}.dump());
  ASSERT_TRUE(eventually([&] {
    const auto state = old_connection->state();
    return state == rtc::PeerState::connecting || state == rtc::PeerState::failed;
  })) << static_cast<int>(old_connection->state());
  EXPECT_TRUE(old_connection->signaling_stable());

  // The servers arrive: the stalled connection is replaced, and the new offer says so.
  h.signal(R"({"type":"ice","servers":[{"urls":["stun:127.0.0.1:9"]}]})");
  ASSERT_TRUE(find_link(h.s(), "op"));
  EXPECT_NE(find_link(h.s(), "op")->connection, old_connection);
  EXPECT_FALSE(find_link(h.s(), "op")->connecting);
  const nlohmann::json retry = next_offer(h, "op");
  EXPECT_EQ(retry["relayRetry"], true);
  EXPECT_FALSE(h.s().participants.at("op").relay_retry);
  EXPECT_TRUE(eventually([&] { return old_connection->state() == rtc::PeerState::closed; }));
  h.run(op->close());
}

TEST(RelayRetryTest, ConnectionsMadeWithServersAreLeftAlone) {
  Harness h(true);
  h.signal(R"({"type":"request","id":"op"})");
  h.command("approve op");
  h.signal(R"({"type":"ready","id":"op"})");
  h.signal(R"({"type":"ice","servers":[]})");
  ASSERT_TRUE(find_link(h.s(), "op"));
  EXPECT_FALSE(find_link(h.s(), "op")->connecting);
  const auto connection = find_link(h.s(), "op")->connection;
  next_offer(h, "op");
  h.signal(R"({"type":"ice","servers":[{"urls":["stun:127.0.0.1:9"]}]})");
  EXPECT_EQ(find_link(h.s(), "op")->connection, connection);
}

}  // namespace
}  // namespace qb::call
