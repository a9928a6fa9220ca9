// TLS: wss and https with a certificate; without one, only loopback addresses.
#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>

#include "support/fixtures.h"
#include "support/test_support.h"
#include "support/tls_files.h"

namespace qb::signal::test {
namespace {

using nlohmann::json;

ServerConfig tls_config(const CertFiles& files) {
  ServerConfig config = loopback_config();
  config.tls = qb::signal::TlsFiles{files.cert, files.key};
  return config;
}

// A self-signed certificate is its own issuer, so loading it as the verify file makes it the trust
// anchor. verify_peer then fails the handshake with a server that presents a certificate not
// anchored there.
boost::asio::ssl::context trusting(const CertFiles& files) {
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_client);
  ctx.load_verify_file(files.cert.string());
  ctx.set_verify_mode(boost::asio::ssl::verify_peer);
  return ctx;
}

TEST(Tls, ServesHttpsAndWssWithItsCertificate) {
  qb::test::TempDir dir;
  CertFiles files = make_self_signed(dir.path());
  Harness h(tls_config(files));
  EXPECT_EQ(h.server().public_origin(), "wss://127.0.0.1:" + std::to_string(h.port()));
  // Clients receive the context by pointer; it is declared before them and so outlives them.
  auto ctx = trusting(files);

  HttpResult r = post_form(h.port(), "/v1/auth/login",
                           "email=agent%40example.kr&password=" + form_encode(kAgentPassword), &ctx);
  ASSERT_EQ(r.status, 200u);
  json login = json::parse(r.body);
  // The login answer names the https form of the origin, while the server's own public origin
  // above is the wss form, with the same address and port.
  EXPECT_EQ(login.at("origin"), "https://127.0.0.1:" + std::to_string(h.port()));

  ClientOptions host_options;
  host_options.tls = &ctx;
  unsigned status = 0;
  auto host = WsClient::open(h.loop(), h.port(), "/v1/host?name=TLS", host_options, &status);
  ASSERT_EQ(status, 101u);
  // The host's first message carries the code that the operator's path below is built from.
  json joined = host->next();
  ClientOptions op_options = with_bearer(login.at("token"));
  op_options.tls = &ctx;
  auto op = WsClient::open(h.loop(), h.port(), "/v1/join/" + joined.at("code").get<std::string>(), op_options,
                           &status);
  ASSERT_EQ(status, 101u);
  EXPECT_EQ(op->next().at("role"), "operator");
  // The operator's join produces this second message on the host's side.
  EXPECT_EQ(host->next().at("type"), "request");

  // The refusals come over TLS as well.
  ClientOptions no_token;
  no_token.tls = &ctx;
  // A 401 can only be read once the TLS handshake has succeeded; a failure below HTTP would give
  // 0.
  EXPECT_EQ(h.upgrade_status("/v1/join/" + joined.at("code").get<std::string>(), no_token), 401u);

  // Plain WebSocket and HTTP are not spoken on a TLS port.
  EXPECT_EQ(h.upgrade_status("/v1/host"), 0u);
  EXPECT_EQ(http_request(h.port(), "POST", "/v1/auth/logout", "token=x").status, 0u);
}

TEST(Tls, ClientThatDoesNotTrustTheCertificateIsRefused) {
  qb::test::TempDir dir;
  CertFiles files = make_self_signed(dir.path());
  qb::test::TempDir other_dir;
  CertFiles other = make_self_signed(other_dir.path());
  Harness h(tls_config(files));
  auto wrong = trusting(other);
  ClientOptions options;
  options.tls = &wrong;
  EXPECT_EQ(h.upgrade_status("/v1/host", options), 0u);
  // The failed handshake must not leave a connection counted on the server.
  EXPECT_TRUE(h.settles([](const ServerStats& s) { return s.connections == 0; }));
}

TEST(Tls, WithoutCertificateOnlyLoopbackAddressesAreServed) {
  for (const char* host : {"0.0.0.0", "::", "192.0.2.10", "10.0.0.1"}) {
    SCOPED_TRACE(host);
    ServerConfig config = loopback_config();
    config.listen = {host, 0};
    SignalServer server(config);
    try {
      server.start();
      ADD_FAILURE() << "started on " << host;
    } catch (const std::runtime_error& e) {
      // Binding an address this machine lacks could throw as well; the word "loopback" tells the
      // rule's refusal from such an error.
      EXPECT_NE(std::string(e.what()).find("loopback"), std::string::npos) << e.what();
    }
  }
  for (const char* host : {"127.0.0.1", "127.0.0.2", "::1"}) {
    SCOPED_TRACE(host);
    ServerConfig config = loopback_config();
    // Port 0 lets the system choose, so port() must report the real number after the start.
    config.listen = {host, 0};
    SignalServer server(config);
    server.start();
    EXPECT_NE(server.port(), 0);
    server.stop();
  }
}

TEST(Tls, MissingOrBrokenCertificateFilesStopTheStart) {
  qb::test::TempDir dir;
  CertFiles files = make_self_signed(dir.path());
  qb::test::write_file(dir.path() / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
  // In order: no certificate, no key, a certificate that cannot be decoded, and the two files
  // swapped, where both exist and are readable but each holds the wrong kind of object.
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {dir.path() / "absent.pem", files.key},
      {files.cert, dir.path() / "absent.pem"},
      {dir.path() / "broken.pem", files.key},
      {files.key, files.cert},
  };
  for (const auto& [cert, key] : cases) {
    SCOPED_TRACE(cert.filename().string() + " " + key.filename().string());
    ServerConfig config = loopback_config();
    config.tls = qb::signal::TlsFiles{cert, key};
    // Constructed outside the expectation, so the exception has to come from start().
    SignalServer server(config);
    EXPECT_THROW(server.start(), std::runtime_error);
  }
}

}  // namespace
}  // namespace qb::signal::test
