// Relayed messages per second and the 99th-percentile relay latency with 200 hosts, each with
// one approved operator, exchanging "signal" messages over loopback WebSockets.
//
// Every iteration, each of the 400 clients sends one signal to its peer; the iteration ends
// when all 400 have arrived. Latency is from the sender's write call to the receiving client's
// read of the message. Run it with bench/run.sh, which builds it without sanitizers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "support/fixtures.h"

namespace {

using namespace qb::signal;
using namespace qb::signal::test;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Load connects and approves every pair before timing starts; the benchmark then sends on all
// pairs before it reads any arrival, so messages from many pairs can be in flight together. Index
// i ties everything together: hosts[i] and operators[i] are the two ends of one pair, and sent[2 *
// i] and sent[2 * i + 1] hold the times of their sends.
constexpr int kPairs = 200;
constexpr int kLoops = 4;

struct Peer {
  std::unique_ptr<WsClient> client;
  std::string id;
};

struct Load {
  Load() {
    ServerConfig config = loopback_config();
    server = std::make_unique<SignalServer>(config);
    server->start();
    for (auto& loop : loops) loop = std::make_unique<ClientLoop>();
    std::string token = login_token(server->port());
    for (int i = 0; i < kPairs; ++i) {
      // Pairs are dealt round-robin and both ends share a loop: pair 5 goes to loop 1, and each
      // loop carries 50 pairs.
      ClientLoop& loop = *loops[static_cast<std::size_t>(i % kLoops)];
      Peer host{WsClient::open(loop, server->port(), "/v1/host?name=bench"), {}};
      json joined = host.client->next();
      // The host's first message has to be read before the operator can connect, because its code
      // forms part of the join URL.
      host.id = joined.at("id");
      Peer op{WsClient::open(loop, server->port(), "/v1/join/" + joined.at("code").get<std::string>(),
                             with_bearer(token)),
              {}};
      op.id = op.client->next().at("id");
      // The approval handshake is read to its end here, so that the timed loop's first read on
      // each client finds a signal and not a leftover "request" or "ready".
      host.client->next();  // request
      host.client->send({{"type", "approve"}, {"to", op.id}});
      host.client->next();  // ready
      op.client->next();    // ready
      hosts.push_back(std::move(host));
      operators.push_back(std::move(op));
    }
  }
  ~Load() {
    // Clients go before the server stops, and the loops they were opened on outlive them as
    // members.
    hosts.clear();
    operators.clear();
    server->stop();
  }
  std::unique_ptr<SignalServer> server;
  std::unique_ptr<ClientLoop> loops[kLoops];
  std::vector<Peer> hosts;
  std::vector<Peer> operators;
};

void BM_RelaySignals200Hosts(benchmark::State& state) {
  Load load;
  std::vector<double> latencies_us;
  std::int64_t relayed = 0;
  std::vector<Clock::time_point> sent(2 * kPairs);
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      auto& host = load.hosts[static_cast<std::size_t>(i)];
      auto& op = load.operators[static_cast<std::size_t>(i)];
      // The stamp precedes the building of the JSON, so that cost counts towards latency. Pair 3
      // uses slots 6 (host to operator) and 7 (operator to host).
      sent[static_cast<std::size_t>(2 * i)] = Clock::now();
      host.client->send({{"type", "signal"}, {"to", op.id}, {"description", {{"type", "offer"}, {"sdp", "v=0"}}}});
      sent[static_cast<std::size_t>(2 * i + 1)] = Clock::now();
      op.client->send({{"type", "signal"}, {"to", host.id}, {"description", {{"type", "answer"}, {"sdp", "v=0"}}}});
    }
    for (int i = 0; i < kPairs; ++i) {
      auto at_op = load.operators[static_cast<std::size_t>(i)].client->next_arrival(std::chrono::seconds(30));
      auto at_host = load.hosts[static_cast<std::size_t>(i)].client->next_arrival(std::chrono::seconds(30));
      // Uses the arrival's own time, not the time this loop reaches it, so waiting on earlier
      // pairs adds nothing to later ones.
      latencies_us.push_back(std::chrono::duration<double, std::micro>(at_op.at - sent[static_cast<std::size_t>(2 * i)]).count());
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(at_host.at - sent[static_cast<std::size_t>(2 * i + 1)]).count());
      relayed += 2;
    }
  }
  state.SetItemsProcessed(relayed);
  std::sort(latencies_us.begin(), latencies_us.end());
  // Needs the sorted vector and truncates the index: with 400 samples, 0.99 * 399 = 395.01 picks
  // element 395. The empty check also keeps size() - 1 from wrapping.
  auto pick = [&](double q) {
    return latencies_us.empty() ? 0.0 : latencies_us[static_cast<std::size_t>(q * static_cast<double>(latencies_us.size() - 1))];
  };
  state.counters["p50_us"] = pick(0.50);
  state.counters["p99_us"] = pick(0.99);
  state.counters["relayed_per_s"] = benchmark::Counter(static_cast<double>(relayed), benchmark::Counter::kIsRate);
}

// Wall time is the basis for the rates, since this thread spends part of each iteration blocked
// waiting for arrivals.
BENCHMARK(BM_RelaySignals200Hosts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
