// Each row of the relaying table, driven over real WebSockets against an in-process server.
#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// A host without a credential or the stable flag still gets an invite code, here with a lifetime
// of 600,000 ms, or ten minutes. The query name is not echoed back.
TEST(Relay, HostJoinedCarriesCodeLifetimeAndHeartbeat) {
  Harness h;
  Joined host = h.host("?name=PC-1");
  EXPECT_EQ(host.joined.at("type"), "joined");
  EXPECT_EQ(host.joined.at("role"), "host");
  EXPECT_TRUE(is_access_code(host.joined.at("code").get<std::string>()));
  EXPECT_EQ(host.joined.at("inviteMs"), 600000);
  EXPECT_EQ(host.joined.at("stable"), false);
  EXPECT_EQ(host.joined.at("heartbeat"), true);
  EXPECT_EQ(host.id.size(), 16u);
}

TEST(Relay, OperatorJoinSendsRequestToHostAndJoinedToOperator) {
  Harness h;
  Joined host = h.host("?name=PC-1");
  Joined op = h.join(host.joined.at("code"), h.token(), "?auth=password");
  // Whole objects are compared, so an extra field fails as well. The operator learns how long
  // approval may take but receives nothing about the host yet.
  EXPECT_EQ(op.joined, (json{{"type", "joined"}, {"id", op.id}, {"role", "operator"}, {"approvalMs", 90000},
                             {"heartbeat", true}}));
  // The host sees the account's name and the operator's peer id, which it must use as "to" in its
  // answers.
  json request = host.client->next();
  EXPECT_EQ(request, (json{{"type", "request"}, {"id", op.id}, {"name", kAgentName}, {"password", true},
                           {"approvalMs", 90000}}));

  // Without ?auth=password the field is still sent, as false, so the host need not handle a
  // missing key.
  Joined second = h.join(host.joined.at("code"), h.token());
  EXPECT_EQ(host.client->next().at("password"), false);
}

TEST(Relay, ApproveMakesBothSidesReady) {
  Harness h;
  std::string credential = credential_for("approve");
  // The credential gives this host a PC id, and the name arrives percent-encoded with "+" for the
  // blank. Both come out in the operator's ready message.
  Joined host = h.host("?stable=1&name=%EA%B3%A0%EA%B0%9D+PC", credential);
  Joined op = h.join(host.joined.at("code"), h.token());
  // The request is taken off the queue first; otherwise the next() below would return it in place
  // of "ready".
  host.client->next_of_type("request");
  host.client->send({{"type", "approve"}, {"to", op.id}});
  // Each side gets the other's id. Only the operator is told the device, the name and whether this
  // is a console host.
  EXPECT_EQ(host.client->next(), (json{{"type", "ready"}, {"id", op.id}}));
  EXPECT_EQ(op.client->next(), (json{{"type", "ready"},
                                     {"id", host.id},
                                     {"console", false},
                                     {"device", pc_id_from_credential(credential)},
                                     {"name", "고객 PC"}}));
}

TEST(Relay, ReadyWithoutPcIdOrNameUsesDefaults) {
  Harness h;
  Joined host = h.host();
  Joined op = h.join(host.joined.at("code"), h.token());
  host.client->next_of_type("request");
  host.client->send({{"type", "approve"}, {"to", op.id}});
  json ready = op.client->next();
  // With no credential there is no PC id, and the key is left out, not sent as null or empty. The
  // name falls back to a general Korean one.
  EXPECT_FALSE(ready.contains("device"));
  EXPECT_EQ(ready.at("name"), "고객 PC");
}

TEST(Relay, RejectSendsErrorForEachReasonAndCloses) {
  struct Case {
    json reason;
    std::string code;
    std::string message;
  };
  // The host supplies only a reason; the text comes from the server. The null row stands for a
  // reject with no reason field, which reaches the operator as "rejected".
  const Case cases[] = {
      {"declined", "declined", "고객이 연결을 거절했습니다."},
      {"media-timeout", "media-timeout", "화면 연결 시간이 초과되었습니다."},
      {nullptr, "rejected", "지원 요청이 거절되었습니다."},
  };
  // One host and one code serve the three rounds, which also shows that rejecting an operator
  // leaves the session open for the next.
  Harness h;
  Joined host = h.host();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Joined op = h.join(host.joined.at("code"), h.token());
    host.client->next_of_type("request");
    json reject{{"type", "reject"}, {"to", op.id}};
    if (!c.reason.is_null()) reject["reason"] = c.reason;
    host.client->send(reject);
    EXPECT_EQ(op.client->next(), (json{{"type", "error"}, {"code", c.code}, {"message", c.message}}));
    // The error message comes first and then a normal close, code 1000, so the operator can show
    // why before the socket ends.
    EXPECT_EQ(op.client->closed_with(), 1000u);
    // A host-initiated removal is not reported back as "left".
    EXPECT_TRUE(host.client->silent_for(100ms));
  }
}

// Reject is not limited to waiting operators; it also removes one that was already approved.
TEST(Relay, RejectAfterApprovalAlsoClosesTheOperator) {
  Harness h;
  Pair p = approved_pair(h);
  p.host.client->send({{"type", "reject"}, {"to", p.op.id}});
  EXPECT_EQ(p.op.client->next().at("code"), "rejected");
  EXPECT_EQ(p.op.client->closed_with(), 1000u);
  // Looks at the server's own count too, so the operator's entry must be gone and not just its
  // socket. The count may lag behind the close, hence the wait on a condition.
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.operators == 0; }));
}

TEST(Relay, ChallengeAndProofTravelBetweenHostAndOperator) {
  Harness h;
  Joined host = h.host();
  Joined op = h.join(host.joined.at("code"), h.token(), "?auth=password");
  host.client->next_of_type("request");
  std::string nonce(64, 'a');
  std::string salt(32, 'b');
  // The relay swaps the addressee for the sender: "to" goes in and "id" comes out, with nonce and
  // salt unchanged.
  host.client->send({{"type", "challenge"}, {"to", op.id}, {"nonce", nonce}, {"salt", salt}});
  EXPECT_EQ(op.client->next(), (json{{"type", "challenge"}, {"id", host.id}, {"nonce", nonce}, {"salt", salt}}));
  std::string proof(64, 'c');
  // The operator names no addressee, since its messages of this type can only go to the host it
  // joined.
  op.client->send({{"type", "proof"}, {"proof", proof}});
  EXPECT_EQ(host.client->next(), (json{{"type", "proof"}, {"id", op.id}, {"proof", proof}}));
}

// Works like a reject, but with its own code, so the operator can tell a wrong password from a
// refusal by the customer.
TEST(Relay, AuthFailedSendsErrorAndCloses) {
  Harness h;
  Joined host = h.host();
  Joined op = h.join(host.joined.at("code"), h.token(), "?auth=password");
  host.client->next_of_type("request");
  host.client->send({{"type", "auth-failed"}, {"to", op.id}});
  EXPECT_EQ(op.client->next(),
            (json{{"type", "error"}, {"code", "auth-failed"}, {"message", "비밀번호 인증에 실패했습니다."}}));
  EXPECT_EQ(op.client->closed_with(), 1000u);
}

TEST(Relay, BootAuthenticatedTellsOperatorTheHostIsWaiting) {
  ServerConfig config = loopback_config();
  // Enrolling adds the PC to the configuration, so it has to come before the harness starts the
  // server with it.
  EnrolledPc pc = enroll(config, "boot");
  Harness h(config);
  Joined boot = h.boot_host(pc.credential, "?auth=password&name=SERVER-7");
  // This host gets neither an invite code nor a lifetime. Operators reach it by its PC id instead,
  // as the join below does.
  EXPECT_EQ(boot.joined, (json{{"type", "joined"}, {"id", boot.id}, {"role", "host"}}));

  // Keeps the first operator connected while the second joins. The reference is taken after each
  // push_back because growth can move the elements.
  std::vector<Joined> operators;
  for (bool unavailable : {false, true}) {
    operators.push_back(h.join(pc.pc_id, h.token(), "?auth=password"));
    Joined& op = operators.back();
    EXPECT_EQ(boot.client->next().at("type"), "request");
    json message{{"type", "boot-authenticated"}, {"to", op.id}};
    // The flag is passed on only when the host sets it; in the first round the key must be absent
    // from the operator's message.
    if (unavailable) message["providerUnavailable"] = true;
    boot.client->send(message);
    // No PC name was given at enrolment, so the name from the query is used.
    json expected{{"type", "host-waiting"}, {"device", pc.pc_id}, {"name", "SERVER-7"}};
    if (unavailable) expected["providerUnavailable"] = true;
    EXPECT_EQ(op.client->next(), expected);
  }
}

TEST(Relay, GrantAnnouncesControlToEveryOperator) {
  Harness h;
  Joined host = h.host();
  std::vector<Joined> ops = h.join_all(host, 2);
  Joined& a = ops[0];
  Joined& b = ops[1];
  h.approve(host, a);
  h.approve(host, b);

  // Both operators receive the same message with the holder's id. Each compares it with its own id
  // to learn whether it has control.
  host.client->send({{"type", "grant"}, {"to", a.id}});
  EXPECT_EQ(a.client->next(), (json{{"type", "control"}, {"id", a.id}}));
  EXPECT_EQ(b.client->next(), (json{{"type", "control"}, {"id", a.id}}));
  // A null addressee takes control away from everyone, and that too is announced to both.
  host.client->send({{"type", "grant"}, {"to", nullptr}});
  EXPECT_EQ(a.client->next(), (json{{"type", "control"}, {"id", nullptr}}));
  EXPECT_EQ(b.client->next(), (json{{"type", "control"}, {"id", nullptr}}));
}

TEST(Relay, RenewInviteIssuesNewCodeAndLimitsTheRate) {
  ServerConfig config = loopback_config();
  // Long enough for the second renewal to fall inside the interval, short enough to wait out
  // below.
  config.renew_interval_ms = 1000;
  Harness h(config);
  Joined host = h.host();
  std::string old_code = host.joined.at("code");
  host.client->send({{"type", "renew-invite"}});
  json invite = host.client->next();
  ASSERT_EQ(invite.at("type"), "invite");
  std::string new_code = invite.at("code");
  EXPECT_TRUE(is_access_code(new_code));
  EXPECT_NE(new_code, old_code);
  EXPECT_EQ(invite.at("inviteMs"), 600000);

  // Sent at once after a successful renewal, so it is too early. The host gets an explicit answer
  // and is not left waiting.
  host.client->send({{"type", "renew-invite"}});
  EXPECT_EQ(host.client->next(), (json{{"type", "renew-unavailable"}}));

  // The new code replaces the old one immediately. The status is 403 and not 401, because the
  // token is good and only the code is refused. The refused renewal just before did not disturb
  // the new code.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + old_code, with_bearer(h.token())), 403u);
  EXPECT_EQ(h.upgrade_status("/v1/join/" + new_code, with_bearer(h.token())), 101u);

  std::this_thread::sleep_for(1050ms);
  host.client->send({{"type", "renew-invite"}});
  // Skips other messages, as the successful upgrade above may have queued a join request at the
  // host.
  EXPECT_EQ(host.client->next_of_type("invite").at("type"), "invite");
}

TEST(Relay, SignalGoesBothWaysWithSenderId) {
  Harness h;
  Pair p = approved_pair(h);
  json offer{{"type", "offer"}, {"sdp", "v=0 host"}};
  // "to" is replaced by "from", which the server fills in with the sender's id. The description
  // travels untouched, and relayRetry appears only if it was sent, as the answer in the other
  // direction shows.
  p.host.client->send({{"type", "signal"}, {"to", p.op.id}, {"description", offer}, {"relayRetry", true}});
  EXPECT_EQ(p.op.client->next(),
            (json{{"type", "signal"}, {"from", p.host.id}, {"description", offer}, {"relayRetry", true}}));
  json answer{{"type", "answer"}, {"sdp", "v=0 operator"}};
  p.op.client->send({{"type", "signal"}, {"to", p.host.id}, {"description", answer}});
  EXPECT_EQ(p.host.client->next(), (json{{"type", "signal"}, {"from", p.op.id}, {"description", answer}}));
}

// Approval is the gate for signalling in both directions: neither the operator's answer nor the
// host's offer may pass before it.
TEST(Relay, SignalFromUnapprovedOperatorIsDropped) {
  Harness h;
  Joined host = h.host();
  Joined op = h.join(host.joined.at("code"), h.token());
  host.client->next_of_type("request");
  op.client->send({{"type", "signal"}, {"to", host.id}, {"description", {{"type", "answer"}, {"sdp", "x"}}}});
  host.client->send({{"type", "signal"}, {"to", op.id}, {"description", {{"type", "offer"}, {"sdp", "y"}}}});
  // The first wait covers both messages, so the second can be shorter.
  EXPECT_TRUE(host.client->silent_for(200ms));
  EXPECT_TRUE(op.client->silent_for(50ms));
}

TEST(Relay, IceWithoutConfigurationIsAnEmptyList) {
  Harness h;
  Joined host = h.host();
  host.client->send({{"type", "ice"}});
  // Having no ICE configuration is not an error; the client gets a normal reply and can go on with
  // direct candidates.
  EXPECT_EQ(host.client->next(), (json{{"type", "ice"}, {"servers", json::array()}}));
}

TEST(Relay, IceListsStunAndTurnWithCredentials) {
  ServerConfig config = loopback_config();
  config.ice = IceSettings{{"stun:127.0.0.1:3478"}, TurnSettings{{"turn:127.0.0.1:3478?transport=udp"}, "s3cret", 600}};
  Harness h(config);
  Pair p = approved_pair(h);
  p.op.client->send({{"type", "ice"}});
  json ice = p.op.client->next();
  // The order is fixed, STUN first and TURN second, and the lines below rely on it.
  ASSERT_EQ(ice.at("servers").size(), 2u);
  EXPECT_EQ(ice["servers"][0].at("urls"), json::array({"stun:127.0.0.1:3478"}));
  const json& turn = ice["servers"][1];
  EXPECT_EQ(turn.at("urls"), json::array({"turn:127.0.0.1:3478?transport=udp"}));
  std::string username = turn.at("username");
  auto colon = username.find(':');
  // Must stop here if the colon is missing: npos + 1 wraps to 0, and the substring would then be
  // the whole username.
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(username.substr(colon + 1), p.op.id);
  long long expiry = std::stoll(username.substr(0, colon));
  long long now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Expiry is now plus the configured 600 s. Five seconds either way absorb rounding to whole
  // seconds and the time between the reply and this reading.
  EXPECT_NEAR(static_cast<double>(expiry - now), 600.0, 5.0);
  EXPECT_EQ(turn.at("credential"), hmac_sha1_base64("s3cret", username));
}

// URLs without a secret cannot yield credentials. The whole request fails with an error, so the
// client does not receive a TURN entry it could not use.
TEST(Relay, IceWithTurnButNoSecretIsUnavailable) {
  ServerConfig config = loopback_config();
  config.ice = IceSettings{{}, TurnSettings{{"turn:127.0.0.1:3478"}, std::nullopt, 600}};
  Harness h(config);
  Joined host = h.host();
  host.client->send({{"type", "ice"}});
  EXPECT_EQ(host.client->next(),
            (json{{"type", "error"}, {"code", "ice-unavailable"}, {"message", "TURN credentials unavailable"}}));
}

TEST(Relay, HeartbeatIsEchoed) {
  Harness h;
  Pair p = approved_pair(h);
  // The reply returns to its sender with the same number and is not passed to the other side.
  for (auto* side : {&p.host, &p.op}) {
    side->client->send({{"type", "heartbeat"}, {"n", 7}});
    EXPECT_EQ(side->client->next(), (json{{"type", "heartbeat"}, {"n", 7}}));
  }
  // A negative number is dropped without an error, and the connection stays up.
  p.host.client->send({{"type", "heartbeat"}, {"n", -1}});
  EXPECT_TRUE(p.host.client->silent_for(100ms));
}

TEST(Relay, SessionCheckIsAnsweredConsoleAlive) {
  ServerConfig config = loopback_config();
  EnrolledPc pc = enroll(config, "console", "Front desk");
  Harness h(config);
  // With console=1 the enrolled host does get an invite code and lifetime, unlike the boot host
  // that joins without it.
  Joined boot = h.boot_host(pc.credential, "?console=1&name=X&auth=password");
  EXPECT_TRUE(is_access_code(boot.joined.at("code").get<std::string>()));
  EXPECT_EQ(boot.joined.at("inviteMs"), 600000);
  boot.client->send({{"type", "session-check"}});
  EXPECT_EQ(boot.client->next(), (json{{"type", "console-alive"}}));
}

TEST(Relay, ConsoleHostReadyIsMarkedConsoleWithConfiguredName) {
  ServerConfig config = loopback_config();
  EnrolledPc pc = enroll(config, "console-ready", "Front desk");
  Harness h(config);
  // The enrolment says "Front desk" and the query says "X". The configured name wins in the ready
  // message, so a PC cannot rename itself.
  Joined boot = h.boot_host(pc.credential, "?console=1&name=X&auth=password");
  Joined op = h.join(pc.pc_id, h.token(), "?auth=password");
  boot.client->next_of_type("request");
  boot.client->send({{"type", "approve"}, {"to", op.id}});
  EXPECT_EQ(op.client->next(),
            (json{{"type", "ready"}, {"id", boot.id}, {"console", true}, {"device", pc.pc_id}, {"name", "Front desk"}}));
}

TEST(Relay, RecoveryEnabledIsNotedSilently) {
  Harness h;
  Pair p = approved_pair(h);
  p.host.client->send({{"type", "recovery-enabled"}});
  // Neither side may hear of it: no acknowledgement to the host and no notice to the operator.
  EXPECT_TRUE(p.host.client->silent_for(150ms));
  EXPECT_TRUE(p.op.client->silent_for(10ms));
}

TEST(Relay, EndClosesOperatorsAndRetiresTheCode) {
  Harness h;
  Joined host = h.host();
  std::string code = host.joined.at("code");
  // Two operators, but only the first is approved below, so that "end" is tested on one active and
  // one still waiting.
  std::vector<Joined> ops = h.join_all(host, 2);
  h.approve(host, ops[0]);
  host.client->send({{"type", "end"}});
  EXPECT_EQ(ops[0].client->closed_with(), 1000u);
  EXPECT_EQ(ops[1].client->closed_with(), 1000u);
  // The token is freshly issued, so the 403 is about the retired code. The host is not told about
  // the two removals it caused.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(h.token())), 403u);
  EXPECT_TRUE(host.client->silent_for(100ms));
}

TEST(Relay, UnknownTypesAndForeignAddresseesAreIgnored) {
  Harness h;
  // Two separate sessions on one server. The ids of the second are real and connected, so only the
  // session boundary can make the messages fail.
  Pair one = approved_pair(h);
  Pair two = approved_pair(h);
  json offer{{"type", "offer"}, {"sdp", "x"}};
  // Covers an unknown type, a missing type and a value that is no object, then the host's commands
  // aimed at the other session's operator. The last row has the right addressee but a description
  // that is not an object.
  const json ignored[] = {
      {{"type", "hello"}},
      {{"no-type", 1}},
      json::array({1, 2}),
      {{"type", "signal"}, {"to", two.op.id}, {"description", offer}},
      {{"type", "approve"}, {"to", two.op.id}},
      {{"type", "reject"}, {"to", two.op.id}},
      {{"type", "grant"}, {"to", two.op.id}},
      {{"type", "challenge"}, {"to", two.op.id}, {"nonce", "n"}, {"salt", "s"}},
      {{"type", "auth-failed"}, {"to", two.op.id}},
      {{"type", "signal"}, {"to", one.op.id}, {"description", "not an object"}},
  };
  for (const auto& m : ignored) one.host.client->send(m);
  // Operators cannot act as hosts.
  one.op.client->send({{"type", "approve"}, {"to", one.op.id}});
  one.op.client->send({{"type", "signal"}, {"to", two.host.id}, {"description", offer}});
  // Acts as a marker: messages on one connection are answered in order, so if this echo is the
  // first thing the host receives, nothing before it drew a reply.
  one.host.client->send({{"type", "heartbeat"}, {"n", 1}});
  EXPECT_EQ(one.host.client->next(), (json{{"type", "heartbeat"}, {"n", 1}}));
  // The first wait gives stray messages time to arrive; the other two only check what has come in
  // by then.
  EXPECT_TRUE(two.op.client->silent_for(150ms));
  EXPECT_TRUE(two.host.client->silent_for(10ms));
  EXPECT_TRUE(one.op.client->silent_for(10ms));
}

}  // namespace
}  // namespace qb::signal::test
