// The registration-only connection over its own WebSocket client against a loopback WebSocket
// server that the test drives frame by frame; over TLS against the project's server in
// registration_tls_e2e.sh, which runs the scripted tests below.
#include "main/registration_socket_win.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/environment.h"
#include "base/error.h"
#include "base/system_error_win.h"
#include "profile/password.h"
#include "profile/password_proof.h"
#include "support/test_support.h"
#include "support/websocket_peer_win.h"
#include "support/window_driver_win.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Everything but the port is fixed, so the tests can spell out the expected header and salt. The
// key bytes run from 0 to 31 * 3 = 93.
boot::Enrollment enrollment(std::uint16_t port) {
  boot::Enrollment e;
  e.server = "ws://127.0.0.1:" + std::to_string(port);
  e.credential = SecretString(std::string(64, 'c'));
  for (std::size_t i = 0; i < 16; ++i) e.verifier.salt[i] = static_cast<std::uint8_t>(i);
  e.verifier.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) e.verifier.key[i] = static_cast<std::uint8_t>(i * 3);
  return e;
}

// The run on a thread of its own; `ended` is "" for a normal end, else the error's text.
class RegistrationRun {
 public:
  explicit RegistrationRun(const boot::Enrollment& e) : enrollment_(e) {
    // Both ends must be in place before the thread starts, because it reads stop_rx_ at once.
    std::tie(stop_tx, stop_rx_) = make_stop_signal();
    // Started in the body, not in the initializer list: ended_ is declared after thread_ and has
    // to exist before the thread can write to it.
    thread_ = std::thread([this] {
      Runtime rt(2);
      try {
        rt.block_on(run_registration_only(enrollment_, stop_rx_));
      } catch (const Error& e) {
        // Written on the run's thread without a lock; ended() reads it only after the join.
        ended_ = e.message();
      }
      rt.shutdown();
    });
  }
  // Blocks until the run is over. It can be called once, since a second join would throw.
  std::string ended() {
    thread_.join();
    return ended_;
  }
  // Destroying a joinable std::thread terminates the program, so a test that returns early on a
  // failed ASSERT joins here.
  ~RegistrationRun() {
    if (thread_.joinable()) thread_.join();
  }
  StopSender stop_tx;

 private:
  const boot::Enrollment& enrollment_;
  StopReceiver stop_rx_;
  std::thread thread_;
  std::string ended_;
};

TEST(RegistrationSocketWinTest, RegistersWithTheBearerAnswersAChallengeAndAdmitsAGoodProof) {
  test::LocalWebSocketPeer peer;
  const boot::Enrollment e = enrollment(peer.port());
  RegistrationRun run(e);
  const std::string head = peer.request_head(20000ms);
  // rfind with position 0 is a starts-with test; the name that follows is left open.
  EXPECT_EQ(head.rfind("GET /v1/boot-host?auth=password&name=", 0), 0u) << head;
  // The line breaks on both sides make this match one whole header line, with nothing after the
  // credential.
  EXPECT_NE(head.find("\r\nAuthorization: Bearer " + std::string(64, 'c') + "\r\n"), std::string::npos) << head;
  peer.send_text(R"({"type":"joined","id":"host-1","role":"host"})");
  peer.send_text(R"({"type":"request","id":"op-1","name":"상담원","password":true})");
  // The peer counts messages from the start of the connection, so later waits ask for 2, 3 and 4
  // and find the newest at the end.
  const std::vector<std::string> first = peer.wait_for_messages(1, 20000ms);
  ASSERT_EQ(first.size(), 1u);
  const json challenge = json::parse(first[0]);
  // Checked on the raw text because parsing loses the key order; the server must see the nonce
  // first.
  EXPECT_EQ(first[0].rfind(R"({"nonce":")", 0), 0u) << first[0];
  // The salt bytes 0 to 15 of enrollment() in lowercase hex.
  EXPECT_EQ(challenge["salt"], "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(challenge["to"], "op-1");
  const std::string nonce = challenge["nonce"];
  ASSERT_EQ(nonce.size(), 64u);
  // Made as an operator would make it, from the same verifier and a message that joins the host's
  // id from "joined", the operator's id and the nonce.
  const std::string proof = profile::make_proof(e.verifier, profile::proof_message("host-1", "op-1", nonce));
  peer.send_text(json{{"type", "proof"}, {"id", "op-1"}, {"proof", proof}}.dump());
  const std::vector<std::string> second = peer.wait_for_messages(2, 20000ms);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1], R"({"to":"op-1","type":"boot-authenticated"})");
  // A wrong proof for a second operator.
  peer.send_text(R"({"type":"request","id":"op-2","password":true})");
  // Message 3 is the challenge for op-2. The proof must wait for it, and the refusal is then
  // message 4, at index 3.
  peer.wait_for_messages(3, 20000ms);
  peer.send_text(json{{"type", "proof"}, {"id", "op-2"}, {"proof", std::string(64, '0')}}.dump());
  const std::vector<std::string> third = peer.wait_for_messages(4, 20000ms);
  ASSERT_EQ(third.size(), 4u);
  EXPECT_EQ(third[3], R"({"to":"op-2","type":"auth-failed"})");
  // A stop is a normal end, so no error text is expected. The run is joined before the peer is
  // asked about the close frame.
  run.stop_tx.send(true);
  EXPECT_EQ(run.ended(), "");
  EXPECT_TRUE(peer.wait_for_close(20000ms)) << "no close frame after the stop";
}

TEST(RegistrationSocketWinTest, TheServerEndsTheRunNormallyOrWithAnError) {
  const struct {
    const char* what;
    std::function<void(test::LocalWebSocketPeer&)> script;
    std::string ended;
  } cases[] = {
      {"a close frame", [](test::LocalWebSocketPeer& p) { p.send_close(1000); }, ""},
      {"an oversized frame",
       [](test::LocalWebSocketPeer& p) { p.send_frame_header(test::kTextFrame, 16385); },
       "서버에서 받은 메시지가 너무 깁니다."},
      {"an oversized message in two frames",
       [](test::LocalWebSocketPeer& p) {
         // Neither frame is too long by itself, but together they make 18000 bytes, so the limit
         // has to cover the joined message. The first frame is marked as not final.
         p.send_frame(test::kTextFrame, std::string(9000, ' '), false);
         p.send_frame(test::kContinuation, std::string(9000, ' '));
       },
       "서버에서 받은 메시지가 너무 깁니다."},
      {"text that is not JSON", [](test::LocalWebSocketPeer& p) { p.send_text("hello"); },
       "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::LocalWebSocketPeer peer;
    const boot::Enrollment e = enrollment(peer.port());
    RegistrationRun run(e);
    // Waits for the client's request, so that the script acts on a connection that exists.
    peer.request_head(20000ms);
    c.script(peer);
    const std::string ended = run.ended();
    // Compares only the beginning, so an error may carry further text after the expected part.
    EXPECT_EQ(ended.substr(0, c.ended.size()), c.ended) << ended;
    // An empty expectation is a prefix of any text; this line makes sure that it matches only a
    // normal end.
    EXPECT_EQ(ended.empty(), c.ended.empty()) << ended;
  }
}

TEST(RegistrationSocketWinTest, RefusalsAndMissingServersEndTheRunBeforeAnyMessage) {
  // Nothing listens on the port of a peer that is gone.
  std::uint16_t port = 0;
  {
    test::LocalWebSocketPeer gone;
    port = gone.port();
  }
  RegistrationRun refused(enrollment(port));
  EXPECT_NE(refused.ended(), "");
  boot::Enrollment secure = enrollment(port);
  // The same dead port with the TLS scheme. Only the presence of an error is checked, as its text
  // comes from the failed connection.
  secure.server = "wss://127.0.0.1:" + std::to_string(port);
  RegistrationRun tls(secure);
  EXPECT_NE(tls.ended(), "");
}

// For registration_tls_e2e.sh, in the prefix it made: trusts the certificate authority in the
// DER file QB_TRUSTED_CA, as an administrator would on the machine.
TEST(RegistrationSocketScriptedTest, TrustTheCertificateAuthority) {
  const std::optional<std::string> path = environment_variable("QB_TRUSTED_CA");
  // Fails when the variable is unset, so this test passes only when the script has set it.
  ASSERT_TRUE(path);
  const std::string der = test::read_file(*path);
  // This is the root store of the whole machine, not of the user, which is why the script runs it
  // in a prefix of its own.
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  ASSERT_NE(root, nullptr) << last_system_error().full();
  // Replacing an existing certificate lets the test run again in the same prefix.
  EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      << last_system_error().full();
  CertCloseStore(root, 0);
}

// For registration_tls_e2e.sh: one registration-only run against QB_REGISTRATION_SERVER with
// the credential QB_REGISTRATION_CREDENTIAL and the device password QB_DEVICE_PASSWORD, ending
// as QB_EXPECTED_END says ("" for a normal end, which the script causes by stopping the server).
TEST(RegistrationSocketScriptedTest, RegisterWithTheServer) {
  const std::optional<std::string> server = environment_variable("QB_REGISTRATION_SERVER");
  const std::optional<std::string> credential = environment_variable("QB_REGISTRATION_CREDENTIAL");
  const std::optional<std::string> password = environment_variable("QB_DEVICE_PASSWORD");
  ASSERT_TRUE(server && credential && password);
  // The port does not matter here, because the address is replaced next; the fixed salt is kept
  // for hashing the password.
  boot::Enrollment e = enrollment(0);
  e.server = *server;
  e.credential = SecretString(std::string(*credential));
  e.verifier = profile::hash_device_password(SecretString(std::string(*password)), e.verifier.salt);
  RegistrationRun run(e);
  const std::string ended = run.ended();
  // Printed before the comparison, so the script's output shows the ending even when it is not the
  // expected one.
  test::say("REGISTRATION_ENDED " + ended);
  EXPECT_EQ(ended, environment_variable("QB_EXPECTED_END").value_or(""));
}

}  // namespace
}  // namespace qb::main
