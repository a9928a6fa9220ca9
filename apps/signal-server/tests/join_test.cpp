// Who may connect where: bearer checks (401), targets and limits (403), stable registration,
// installed hosts and their precedence.
#include <gtest/gtest.h>

#include "identity.h"
#include "support/fixtures.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Checks who gets through the WebSocket upgrade and who then receives the messages, with a fresh
// server in a Harness for each test. A host connects and learns its code from its joined message;
// an operator connects with a login token to that code or to a PC ID; the host then gets a
// "request" with the operator's id and may answer "approve". Refusals show as the upgrade's HTTP
// status: 401 for a bad credential, 403 for a target that cannot be joined. Messages are read in
// arrival order, so tests consume the expected ones before they check for silence.
TEST(Join, OperatorWithoutAValidLoginTokenGets401) {
  Harness h;
  Joined host = h.host();
  std::string target = "/v1/join/" + host.joined.at("code").get<std::string>();
  ClientOptions none;
  ClientOptions unknown = with_bearer(std::string(64, 'a'));
  ClientOptions short_token = with_bearer(std::string(63, 'a'));
  ClientOptions upper = with_bearer(std::string(64, 'A'));
  ClientOptions basic;
  // The token is valid here, so only the scheme can be the reason for the refusal.
  basic.authorization = "Basic " + h.token();
  for (const ClientOptions* o : {&none, &unknown, &short_token, &upper, &basic}) {
    EXPECT_EQ(h.upgrade_status(target, *o), 401u);
  }
  // 401 comes before the target is looked at.
  EXPECT_EQ(h.upgrade_status("/v1/join/00000000", none), 401u);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(h.token())), 101u);
  // The request is the first message the host sees, so none of the refused attempts reached it.
  EXPECT_TRUE(host.client->next().at("type") == "request");
}

TEST(Join, UnknownMalformedOrExpiredTargetsGet403) {
  ServerConfig config = loopback_config();
  config.invite_ms = 1500;
  Harness h(config);
  const std::string token = h.token();
  Joined host = h.host();
  // Taken after the host has its code, so issued + 1600ms is surely past the code's 1500 ms life.
  auto issued = std::chrono::steady_clock::now();
  std::string code = host.joined.at("code");
  // Eight digits that are certain to differ from the code just handed out.
  std::string unused = code == "12345678" ? "87654321" : "12345678";
  // A well-formed but unassigned code, one digit too few, one too many, an unregistered PC ID, a
  // PC ID in upper case, an empty target and a percent-encoded "12".
  const std::string targets[] = {unused, "1234567", "123456789", "D-" + std::string(24, '0'),
                                 "D-" + std::string(24, 'A'), "", "%31%32"};
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    EXPECT_EQ(h.upgrade_status("/v1/join/" + t, with_bearer(token)), 403u);
  }
  // The same code still works within its lifetime, so the 403 after the sleep is due to time
  // alone.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(token)), 101u);
  host.client->next_of_type("request");
  std::this_thread::sleep_until(issued + 1600ms);
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(token)), 403u);
}

TEST(Join, AtMostThreeApprovedOperators) {
  Harness h;
  Joined host = h.host();
  std::string code = host.joined.at("code");
  std::vector<Joined> ops = h.join_all(host, 3);
  for (auto& op : ops) h.approve(host, op);
  // With three operators approved, the fourth is turned away at the upgrade and never becomes a
  // request.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(h.token())), 403u);

  // When one leaves, a place frees up.
  ops[0].client->close();
  // Waiting for "left" makes sure the server has freed the place; joining straight after close()
  // could still find it taken.
  EXPECT_EQ(host.client->next_of_type("left").at("id"), ops[0].id);
  Joined fourth = std::move(h.join_all(host, 1).front());
  host.client->send({{"type", "approve"}, {"to", fourth.id}});
  EXPECT_EQ(fourth.client->next_of_type("ready").at("id"), host.id);
}

TEST(Join, ApprovingBeyondTheLimitRejects) {
  Harness h;
  Joined host = h.host();
  // All four may connect because none is approved yet, so the limit has to be checked again when
  // approvals arrive.
  std::vector<Joined> ops = h.join_all(host, 4);
  for (auto& op : ops) host.client->send({{"type", "approve"}, {"to", op.id}});
  // Approvals are handled in the order sent: the first three get "ready", and the fourth is
  // rejected and closed with 1000.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ops[i].client->next().at("type"), "ready");
  EXPECT_EQ(ops[3].client->next().at("code"), "rejected");
  EXPECT_EQ(ops[3].client->closed_with(), 1000u);
}

TEST(Join, PendingRequestsPerHostAreBounded) {
  ServerConfig config = loopback_config();
  config.max_pending_joins = 2;
  Harness h(config);
  Joined host = h.host();
  std::string code = host.joined.at("code");
  // a and b stay in scope unapproved and so hold both pending places while the third operator
  // tries.
  Joined a = h.join(code, h.token());
  Joined b = h.join(code, h.token());
  EXPECT_EQ(h.upgrade_status("/v1/join/" + code, with_bearer(h.token())), 403u);
}

TEST(Join, SuspendedOrRemovedAccountsLoseTheirTokens) {
  Harness h;
  std::string token = h.token();
  Joined host = h.host();
  std::string target = "/v1/join/" + host.joined.at("code").get<std::string>();
  // Shows the token works first, so the 401 after the reload comes from the suspension.
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 101u);
  host.client->next_of_type("request");

  ServerConfig suspended = loopback_config();
  suspended.accounts[0].suspended = true;
  h.server().reload(suspended);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 401u);
  // The password is correct; a suspended account is refused at login as well.
  HttpResult r = post_form(h.port(), "/v1/auth/login",
                           std::string("email=agent%40example.kr&password=") + form_encode(kAgentPassword));
  EXPECT_EQ(r.status, 401u);

  ServerConfig restored = loopback_config();
  h.server().reload(restored);
  // The old token was revoked by the suspension; a fresh login works again.
  EXPECT_EQ(h.upgrade_status(target, with_bearer(token)), 401u);
  EXPECT_EQ(h.upgrade_status(target, with_bearer(login_token(h.port()))), 101u);
}

TEST(Join, HostCredentialOfAnotherFormGets401) {
  Harness h;
  // The length is right, but G is not a hex digit. The other two are too short and under the wrong
  // scheme.
  ClientOptions bad_form = with_bearer(std::string(64, 'G'));
  ClientOptions short_form = with_bearer("abc");
  ClientOptions not_bearer;
  not_bearer.authorization = "Token " + credential_for("x");
  for (const ClientOptions* o : {&bad_form, &short_form, &not_bearer}) {
    EXPECT_EQ(h.upgrade_status("/v1/host?stable=1", *o), 401u);
  }
  // A host with no credential is admitted, so a malformed one is refused rather than treated as
  // absent.
  EXPECT_EQ(h.upgrade_status("/v1/host", {}), 101u);
}

TEST(Join, StableHostIsReachableByPcIdAndItsCodeDoesNotExpire) {
  ServerConfig config = loopback_config();
  config.invite_ms = 200;
  Harness h(config);
  std::string credential = credential_for("stable");
  std::string pc_id = pc_id_from_credential(credential);
  Joined host = h.host("?stable=1&name=Desk&auth=password", credential);
  EXPECT_EQ(host.joined.at("stable"), true);
  // Sleeps past the 200 ms invite life, which would have ended the code of a host that is not
  // stable.
  std::this_thread::sleep_for(250ms);
  // Both names must lead to the same host: the PC ID derived from its credential and the code it
  // was given.
  for (const std::string& target : {pc_id, host.joined.at("code").get<std::string>()}) {
    Joined op = h.join(target, h.token());
    EXPECT_EQ(host.client->next_of_type("request").at("id"), op.id);
  }
}

TEST(Join, CredentialWithoutStableRegistersNothing) {
  Harness h;
  std::string credential = credential_for("unstable");
  Joined host = h.host("?name=Desk", credential);
  EXPECT_EQ(host.joined.at("stable"), false);
  // The credential was sent, but without stable=1 its PC ID stays unknown to operators.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + pc_id_from_credential(credential), with_bearer(h.token())), 403u);
  // Without a credential "stable" has nothing to register under.
  Joined anonymous = h.host("?stable=1");
  EXPECT_EQ(anonymous.joined.at("stable"), false);
}

TEST(Join, SecondStableConnectionReplacesTheFirst) {
  Harness h;
  std::string credential = credential_for("replace");
  std::string pc_id = pc_id_from_credential(credential);
  Joined first = h.host("?stable=1", credential);
  Joined op = h.join(pc_id, h.token());
  first.client->next_of_type("request");
  // Approving an operator first gives the replacement a live session to break.
  first.client->send({{"type", "approve"}, {"to", op.id}});
  op.client->next_of_type("ready");

  Joined second = h.host("?stable=1", credential);
  // The replaced host is closed with 1000, while its operator is told "interrupted" and closed
  // with 1001.
  EXPECT_EQ(first.client->closed_with(), 1000u);
  EXPECT_EQ(op.client->next_of_type("interrupted").at("type"), "interrupted");
  EXPECT_EQ(op.client->closed_with(), 1001u);
  Joined again = h.join(pc_id, h.token());
  EXPECT_EQ(second.client->next_of_type("request").at("id"), again.id);
  // The old connection's cleanup must remove its own entry and leave the new one under the same PC
  // ID, so both counts end at one.
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.relay.hosts == 1 && s.relay.stable_ids == 1; }));
}

TEST(Join, BootHostNeedsAnEnrolledCredential) {
  ServerConfig config = loopback_config();
  // Enrolled in the config before the Harness is built from it, so the server knows this PC from
  // the start.
  EnrolledPc pc = enroll(config, "enrolled");
  Harness h(config);
  // Well formed but not enrolled, unlike malformed below, which puts a PC ID where a credential
  // belongs.
  ClientOptions stranger = with_bearer(credential_for("stranger"));
  ClientOptions none;
  ClientOptions malformed = with_bearer("D-" + std::string(24, '0'));
  for (const ClientOptions* o : {&stranger, &none, &malformed}) {
    EXPECT_EQ(h.upgrade_status("/v1/boot-host?auth=password&name=X", *o), 401u);
  }
  EXPECT_EQ(h.upgrade_status("/v1/boot-host?auth=password&name=X", with_bearer(pc.credential)), 101u);
}

TEST(Join, TrayHostTakesPrecedenceOverTheBootHost) {
  ServerConfig config = loopback_config();
  EnrolledPc pc = enroll(config, "both");
  Harness h(config);
  Joined boot = h.boot_host(pc.credential, "?auth=password&name=BOOT");
  Joined first = h.join(pc.pc_id, h.token(), "?auth=password");
  EXPECT_EQ(boot.client->next_of_type("request").at("id"), first.id);

  // The same credential gives the same PC ID, yet the boot host keeps its connection and is only
  // passed over.
  Joined tray = h.host("?stable=1&name=TRAY&auth=password", pc.credential);
  Joined second = h.join(pc.pc_id, h.token(), "?auth=password");
  EXPECT_EQ(tray.client->next_of_type("request").at("id"), second.id);
  EXPECT_TRUE(boot.client->silent_for(100ms));

  // With the tray gone, the boot registration serves the PC ID again.
  tray.client->close();
  // The operator's close shows that the server has dealt with the tray's departure; without this
  // wait the third join could still reach the tray.
  second.client->closed_with();
  Joined third = h.join(pc.pc_id, h.token(), "?auth=password");
  EXPECT_EQ(boot.client->next_of_type("request").at("id"), third.id);
}

TEST(Join, OneGroupNeverSeesAnotherGroupsTraffic) {
  Harness h;
  Pair a = approved_pair(h, "?name=A");
  Pair b = approved_pair(h, "?name=B");
  json offer{{"type", "offer"}, {"sdp", "for-a"}};
  a.host.client->send({{"type", "signal"}, {"to", a.op.id}, {"description", offer}});
  a.host.client->send({{"type", "grant"}, {"to", a.op.id}});
  EXPECT_EQ(a.op.client->next().at("type"), "signal");
  EXPECT_EQ(a.op.client->next().at("type"), "control");
  a.op.client->close();
  EXPECT_EQ(a.host.client->next().at("type"), "left");
  // The first wait gives a stray message time to arrive, so 10 ms is enough for the second socket.
  EXPECT_TRUE(b.host.client->silent_for(150ms));
  EXPECT_TRUE(b.op.client->silent_for(10ms));
}

}  // namespace
}  // namespace qb::signal::test
