// Clients coming and going leave nothing behind: no connection, group, code, PC ID or timer.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Each round fills the server, checks its counts at the peak, takes the clients away in four
// different ways and then expects the counts to be zero again. An entry left behind in one round
// would still show at the end of it.
TEST(Churn, TwoThousandClientsComeAndGoWithoutTrace) {
  ServerConfig config = loopback_config();
  // Well above the four operators that wait at each host, so no join is refused for being one too
  // many.
  config.max_pending_joins = 16;
  Harness h(config);
  const std::string token = h.token();
  constexpr int kRounds = 4;
  constexpr int kHostsPerRound = 100;
  constexpr int kOperatorsPerHost = 4;  // 4 rounds x 100 x (1 + 4) = 2000 clients
  int clients = 0;
  // Checked only between rounds. Running out of time skips the remaining rounds, and the client
  // count at the end then fails the test.
  auto deadline = std::chrono::steady_clock::now() + 240s;

  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
    std::vector<Joined> hosts;
    std::vector<Joined> operators;
    for (int i = 0; i < kHostsPerRound; ++i) {
      // Every other host registers a PC ID, so the PC ID tables churn too.
      bool stable = i % 2 == 0;
      hosts.push_back(h.host(stable ? "?stable=1&name=C" : "?name=C",
                             stable ? credential_for("churn-" + std::to_string(round) + "-" + std::to_string(i)) : ""));
      ++clients;
      for (int k = 0; k < kOperatorsPerHost; ++k) {
        operators.push_back(h.join(hosts.back().joined.at("code"), token));
        ++clients;
      }
    }
    ServerStats full = h.server().stats();
    EXPECT_EQ(full.relay.hosts, static_cast<std::size_t>(kHostsPerRound));
    EXPECT_EQ(full.relay.operators, static_cast<std::size_t>(kHostsPerRound * kOperatorsPerHost));
    // One timer for each operator still waiting for approval, 400 in all. The 50 stable IDs come
    // from the hosts with an even index.
    EXPECT_EQ(full.relay.timers, static_cast<std::size_t>(kHostsPerRound * kOperatorsPerHost));
    EXPECT_EQ(full.relay.stable_ids, static_cast<std::size_t>(kHostsPerRound / 2));

    // Leave in every way there is: approved then closed, dropped without a word, host ended,
    // host dropped under its operators.
    for (int i = 0; i < kHostsPerRound; ++i) {
      Joined& host = hosts[static_cast<std::size_t>(i)];
      // Takes in all four join requests first, so each operator is known to be waiting at the host
      // before one is approved.
      for (int k = 0; k < kOperatorsPerHost; ++k) host.client->next_of_type("request");
      // Operators lie in one flat list, four to a host: those of host 3 are at 12 to 15. Only the
      // first is approved, so the other three leave while their approval is still pending.
      Joined& first = operators[static_cast<std::size_t>(i * kOperatorsPerHost)];
      host.client->send({{"type", "approve"}, {"to", first.id}});
      // Waiting for "ready" makes sure that the approval took effect before anyone leaves.
      first.client->next_of_type("ready");
      switch (i % 4) {
        case 0:
          for (int k = 0; k < kOperatorsPerHost; ++k) operators[static_cast<std::size_t>(i * kOperatorsPerHost + k)].client->close();
          host.client->close();
          break;
        case 1:
          for (int k = 0; k < kOperatorsPerHost; ++k) operators[static_cast<std::size_t>(i * kOperatorsPerHost + k)].client->drop();
          host.client->drop();
          break;
        case 2:
          host.client->send({{"type", "end"}});
          host.client->close();
          break;
        case 3:
          host.client->drop();
          break;
      }
    }
    hosts.clear();
    operators.clear();
    // The server notices departures in its own time, so the counts get up to 20 seconds to reach
    // zero.
    EXPECT_TRUE(h.settles(
        [](const ServerStats& s) {
          return s.connections == 0 && s.relay.peers == 0 && s.relay.hosts == 0 && s.relay.codes == 0 &&
                 s.relay.stable_ids == 0 && s.relay.boot_ids == 0 && s.relay.timers == 0;
        },
        20s))
        << "round " << round;
  }
  // 4 x 100 x 5 = 2000, which holds only if no round was skipped.
  EXPECT_EQ(clients, kRounds * kHostsPerRound * (1 + kOperatorsPerHost));
  ServerStats after = h.server().stats();
  EXPECT_EQ(after.connections, 0u);
  EXPECT_EQ(after.relay.peers, 0u);
  EXPECT_EQ(after.relay.timers, 0u);
  EXPECT_EQ(after.logins_in_flight, 0u);
}

}  // namespace
}  // namespace qb::signal::test
