// 200 hosts with one operator each exchanging signals at once: every message arrives, at the
// right peer, and none crosses into another group.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

TEST(Load, TwoHundredPairsExchangeSignalsWithoutLossOrCrossing) {
  constexpr int kPairs = 200;
  constexpr int kRoundsPerPair = 20;
  Harness h;
  const std::string token = h.token();
  std::vector<Pair> pairs;
  pairs.reserve(kPairs);
  for (int i = 0; i < kPairs; ++i) pairs.push_back(approved_pair(h, "?name=load-" + std::to_string(i)));

  auto deadline = std::chrono::steady_clock::now() + 120s;
  for (int round = 0; round < kRoundsPerPair && std::chrono::steady_clock::now() < deadline; ++round) {
    // Everyone sends before anyone reads, so the server carries all 400 messages at once.
    for (int i = 0; i < kPairs; ++i) {
      Pair& p = pairs[static_cast<std::size_t>(i)];
      std::string tag = std::to_string(i) + ":" + std::to_string(round);
      p.host.client->send({{"type", "signal"}, {"to", p.op.id}, {"description", {{"type", "offer"}, {"sdp", "o" + tag}}}});
      p.op.client->send({{"type", "signal"}, {"to", p.host.id}, {"description", {{"type", "answer"}, {"sdp", "a" + tag}}}});
    }
    for (int i = 0; i < kPairs; ++i) {
      Pair& p = pairs[static_cast<std::size_t>(i)];
      std::string tag = std::to_string(i) + ":" + std::to_string(round);
      json at_op = p.op.client->next(10s);
      json at_host = p.host.client->next(10s);
      ASSERT_EQ(at_op, (json{{"type", "signal"}, {"from", p.host.id}, {"description", {{"type", "offer"}, {"sdp", "o" + tag}}}}));
      ASSERT_EQ(at_host, (json{{"type", "signal"}, {"from", p.op.id}, {"description", {{"type", "answer"}, {"sdp", "a" + tag}}}}));
    }
  }
  ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the exchange took longer than its time limit";
  // Nothing extra arrived anywhere.
  for (auto& p : pairs) {
    EXPECT_TRUE(p.op.client->silent_for(1ms));
    EXPECT_TRUE(p.host.client->silent_for(1ms));
  }
  ServerStats s = h.server().stats();
  EXPECT_EQ(s.relay.hosts, static_cast<std::size_t>(kPairs));
  EXPECT_EQ(s.relay.operators, static_cast<std::size_t>(kPairs));
}

}  // namespace
}  // namespace qb::signal::test
