// What happens when participants leave, drop, wait too long, or the server stops.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Ends sessions in different ways and checks what the other side is told and what the server still
// holds. An operator that goes is reported to its host as "left"; a host that goes sends its
// operators "interrupted" and closes them with 1001. An expired request or an "end" from the host
// closes the operator with 1000. Server counters are polled through settles because cleanup runs
// alongside the test, except after stop(), where they are read directly.
TEST(Lifecycle, OperatorLeavingOrDroppingIsReportedToItsHost) {
  Harness h;
  Joined host = h.host();
  std::string code = host.joined.at("code");
  Joined pending = h.join(code, h.token());
  host.client->next_of_type("request");
  Pair approved = approved_pair(h);

  pending.client->close();
  // Comparing the whole message also proves that nothing else reached the host in between.
  EXPECT_EQ(host.client->next(), (json{{"type", "left"}, {"id", pending.id}}));
  approved.op.client->drop();
  EXPECT_EQ(approved.host.client->next(), (json{{"type", "left"}, {"id", approved.op.id}}));
  // The pending operator had an approval timer running, and leaving must cancel it.
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.operators == 0 && s.relay.timers == 0; }));
}

TEST(Lifecycle, UnansweredRequestExpiresForBothSides) {
  ServerConfig config = loopback_config();
  config.approval_ms = 300;
  Harness h(config);
  Joined host = h.host();
  Joined op = h.join(host.joined.at("code"), h.token());
  EXPECT_EQ(op.joined.at("approvalMs"), 300);
  EXPECT_EQ(host.client->next().at("approvalMs"), 300);
  // The approval clock started at the join, a little before this point, so the lower bound below
  // is 250 ms rather than the full 300.
  auto started = std::chrono::steady_clock::now();
  json expired{{"type", "approval-expired"}, {"id", op.id}};
  EXPECT_EQ(host.client->next(2s), expired);
  EXPECT_EQ(op.client->next(2s), expired);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_EQ(op.client->closed_with(), 1000u);
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.timers == 0 && s.relay.operators == 0; }));
}

TEST(Lifecycle, ApprovalAndHostWaitingStopTheApprovalClock) {
  ServerConfig config = loopback_config();
  config.approval_ms = 300;
  EnrolledPc pc = enroll(config, "clock");
  Harness h(config);
  Pair p = approved_pair(h);
  Joined boot = h.boot_host(pc.credential, "?auth=password&name=B");
  Joined waiting = h.join(pc.pc_id, h.token(), "?auth=password");
  boot.client->next_of_type("request");
  // Stands in for an approval here: the operator is told "host-waiting" and its approval timer
  // stops.
  boot.client->send({{"type", "boot-authenticated"}, {"to", waiting.id}});
  waiting.client->next_of_type("host-waiting");
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.timers == 0; }));
  // Waits longer than the 300 ms limit, so a clock still running would show. The same time passes
  // for the other two sockets, which then need only 10 ms.
  EXPECT_TRUE(p.op.client->silent_for(500ms));
  EXPECT_TRUE(waiting.client->silent_for(10ms));
  EXPECT_TRUE(boot.client->silent_for(10ms));
}

TEST(Lifecycle, HostDroppingInterruptsEveryOperator) {
  Harness h;
  Joined host = h.host();
  std::string code = host.joined.at("code");
  std::vector<Joined> ops = h.join_all(host, 2);
  // Only the first operator is approved, so the drop is tested against one active and one pending
  // operator.
  h.approve(host, ops[0]);
  host.client->drop();
  for (auto* op : {&ops[0], &ops[1]}) {
    EXPECT_EQ(op->client->next_of_type("interrupted"), (json{{"type", "interrupted"}}));
    EXPECT_EQ(op->client->closed_with(), 1001u);
  }
  // The code goes with its host, so nobody can join it afterwards.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(h.token())), 403u);
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.peers == 0 && s.relay.codes == 0; }));
}

TEST(Lifecycle, HostLeavingAfterEndInterruptsNobody) {
  Harness h;
  Pair p = approved_pair(h);
  p.host.client->send({{"type", "end"}});
  EXPECT_EQ(p.op.client->closed_with(), 1000u);
  // The host leaves only after its operator is gone, and no peer or connection may remain.
  p.host.client->close();
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.peers == 0 && s.connections == 0; }));
}

TEST(Lifecycle, ShutdownClosesEveryConnectionWith1001) {
  ServerConfig config = loopback_config();
  EnrolledPc pc = enroll(config, "shutdown");
  auto h = std::make_unique<Harness>(config);
  // Together these cover an approved pair, a host with a pending request and a boot registration,
  // so stop() meets each kind at once.
  Pair p = approved_pair(*h);
  Joined pending_host = h->host();
  Joined pending = h->join(pending_host.joined.at("code"), h->token());
  Joined boot = h->boot_host(pc.credential, "?auth=password&name=B");
  auto started = std::chrono::steady_clock::now();
  h->server().stop();
  // Five open clients must not hold up stop() for long.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  for (WsClient* c : {p.host.client.get(), p.op.client.get(), pending_host.client.get(), pending.client.get(),
                      boot.client.get()}) {
    EXPECT_EQ(c->closed_with(), 1001u);
  }
  EXPECT_EQ(h->server().stats().connections, 0u);
}

TEST(Lifecycle, ClientPingsAreAnsweredAndSilentClientsAreDropped) {
  ServerConfig config = loopback_config();
  config.idle_timeout_ms = 1000;
  Harness h(config);
  Joined host = h.host();
  // A client that keeps reading answers the server's pings and stays.
  EXPECT_TRUE(host.client->silent_for(2500ms));
  // After more than two idle periods the connection still works in the other direction too.
  EXPECT_TRUE(host.client->ping(2s));

  // A client that never reads cannot answer; it is dropped and its host learns it left.
  ClientOptions deaf = with_bearer(h.token());
  // The socket stays open but nothing is read from it, so the server's pings get no answer.
  deaf.read = false;
  unsigned status = 0;
  auto op = WsClient::open(h.loop(), h.port(), "/v1/join/" + host.joined.at("code").get<std::string>(), deaf, &status);
  ASSERT_EQ(status, 101u);
  std::string op_id = host.client->next_of_type("request").at("id");
  // Allows 5 s for a 1 s idle limit, and expects "left" as the very next message.
  EXPECT_EQ(host.client->next(5s), (json{{"type", "left"}, {"id", op_id}}));
}

}  // namespace
}  // namespace qb::signal::test
