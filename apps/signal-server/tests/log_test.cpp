// The event log records what happened and never a secret.
#include <gtest/gtest.h>

#include <sstream>

#include "support/fixtures.h"
#include "support/test_support.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

// Drives a server through logins, registration, a password challenge, approval, relay credentials
// and logout, collecting each secret value as it comes up, then searches the finished log for
// them. The same log must still name the events that took place, so an empty file would not pass.
// The file is read only after the inner scope has destroyed the Harness, since the shutdown events
// are expected in it too.
TEST(Log, RecordsEventsAndNoSecret) {
  qb::test::TempDir dir;
  ServerConfig config = loopback_config();
  config.log_file = dir.path() / "signal.log";
  const std::string turn_secret = "turn-secret-" + credential_for("log").substr(0, 12);
  // The STUN entry comes first and the TURN entry second; the index used on the "ice" reply
  // further down relies on this order.
  config.ice = IceSettings{{"stun:127.0.0.1:3478"}, TurnSettings{{"turn:127.0.0.1:3478"}, turn_secret, 600}};
  const std::string device = credential_for("log-device");
  const std::string enrollment = enroll(config, "log-enrollment").credential;

  std::vector<std::string> secrets{kAgentPassword, turn_secret, device, enrollment};
  {
    Harness h(config);
    // A failed login whose "password" is recognisable, then a good one.
    std::string wrong_password = "wrong-password-4711";
    secrets.push_back(wrong_password);
    EXPECT_EQ(post_form(h.port(), "/v1/auth/login", "email=agent%40example.kr&password=" + wrong_password).status,
              401u);
    std::string token = login_token(h.port());
    secrets.push_back(token);

    Joined host = h.host("?stable=1&name=LOG-PC&auth=password", device);
    Joined boot = h.boot_host(enrollment, "?auth=password&name=LOG-BOOT");
    // The boot host is registered as well, but this PC ID comes from the other credential, so the
    // request goes to host.
    Joined op = h.join(pc_id_from_credential(device), token, "?auth=password");
    host.client->next_of_type("request");
    std::string nonce = credential_for("nonce");
    std::string proof = credential_for("proof");
    // The proof must stay out of the log; the nonce is not put on the list.
    secrets.push_back(proof);
    host.client->send({{"type", "challenge"}, {"to", op.id}, {"nonce", nonce}, {"salt", std::string(32, '5')}});
    op.client->next_of_type("challenge");
    op.client->send({{"type", "proof"}, {"proof", proof}});
    host.client->next_of_type("proof");
    host.client->send({{"type", "approve"}, {"to", op.id}});
    op.client->next_of_type("ready");
    op.client->send({{"type", "ice"}});
    json ice = op.client->next_of_type("ice");
    // Entry 1 is the TURN server, whose credential the server hands out at run time, so it can
    // only be collected here.
    secrets.push_back(ice["servers"][1].at("credential"));
    // A token that failed is not written either.
    std::string stale = credential_for("stale-token");
    secrets.push_back(stale);
    EXPECT_EQ(h.upgrade_status("/v1/join/" + host.joined.at("code").get<std::string>(), with_bearer(stale)), 401u);
    EXPECT_EQ(post_form(h.port(), "/v1/auth/logout", "token=" + token).status, 200u);
    op.client->close();
    // Waiting for "left" makes sure the operator's disconnect has been handled before the server
    // is torn down.
    host.client->next_of_type("left");
  }

  std::string log = qb::test::read_file(dir.path() / "signal.log");
  for (const auto& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
  }
  // The spaces around the names keep a match from starting or ending inside a longer word.
  for (const char* event : {" listen ", " login result=refused", " login result=ok",
                            " connect role=host", " connect role=boot-registration", " connect role=operator",
                            " approved ", " refused ", " logout result=ok", " disconnect role=operator",
                            " relay-shutdown ", " stopped"}) {
    EXPECT_NE(log.find(event), std::string::npos) << "no" << event << " in\n" << log;
  }
  // Every line is one event with a timestamp.
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    // Guards the index reads below and requires text after the timestamp. In a form such as
    // 2000-01-02T03:04:05.678Z the dot is at index 19 and the Z at 23, which makes 24 characters.
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line[19], '.') << line;
    EXPECT_EQ(line[23], 'Z') << line;
  }
}

}  // namespace
}  // namespace qb::signal::test
