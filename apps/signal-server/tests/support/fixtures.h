// An in-process signaling server on an ephemeral loopback port, with test accounts and helpers
// that open hosts and operators the way the desktop program does.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "server.h"
#include "support/ws_client.h"

namespace qb::signal::test {

inline constexpr const char* kAgentEmail = "agent@example.kr";
inline constexpr const char* kAgentName = "상담원 김";
inline constexpr const char* kAgentPassword = "correct horse 배터리";

// An account record for `password` (the derivation runs once per distinct password and salt).
Account make_account(const std::string& email, const std::string& name, const std::string& password,
                     bool suspended = false);

// Loopback, port 0, the test agent's account, no log on standard error.
ServerConfig loopback_config();

// A device credential (64 lower-case hex digits) made from a seed text.
std::string credential_for(const std::string& seed);

// application/x-www-form-urlencoded encoding of one value.
std::string form_encode(std::string_view text);

// Logs in at the server; throws std::runtime_error unless the answer is 200 with a token.
std::string login_token(std::uint16_t port, const std::string& email = kAgentEmail,
                        const std::string& password = kAgentPassword);

struct Joined {
  std::unique_ptr<WsClient> client;
  nlohmann::json joined;
  std::string id;
};

class Harness {
 public:
  explicit Harness(ServerConfig config = loopback_config());
  ~Harness();

  SignalServer& server() { return *server_; }
  std::uint16_t port() const { return port_; }
  ClientLoop& loop() { return loop_; }

  // A host at "/v1/host<query>", with a device credential when given; its "joined" read.
  Joined host(const std::string& query = "", const std::string& credential = "");
  // An installed host at "/v1/boot-host<query>" with its enrollment credential.
  Joined boot_host(const std::string& credential, const std::string& query);
  // An operator at "/v1/join/<target><query>" with the login token; its "joined" read. The
  // host's "request" is left for the caller.
  Joined join(const std::string& target, const std::string& token, const std::string& query = "");
  // `count` operators joining `host` by its access code; the host's requests are read.
  std::vector<Joined> join_all(Joined& host, int count, const std::string& query = "");
  // The host approves the operator; both "ready" messages are read.
  void approve(Joined& host, Joined& op);
  // The HTTP status that refuses an upgrade at `target` (101 when it is accepted).
  unsigned upgrade_status(const std::string& target, const ClientOptions& options = {});

  // Waits until the server's stats satisfy `ready`; false when they do not within `limit`.
  bool settles(const std::function<bool(const ServerStats&)>& ready, std::chrono::milliseconds limit = 5s);

  // The token of the test agent, logged in once per harness.
  const std::string& token();

 private:
  ClientLoop loop_;
  std::unique_ptr<SignalServer> server_;
  std::uint16_t port_ = 0;
  Joined open_joined(const std::string& target, const std::string& bearer);

  std::string token_;
};

// An installed PC: its enrollment credential and PC ID, enrolled in `config`.
struct EnrolledPc {
  std::string credential;
  std::string pc_id;
};
EnrolledPc enroll(ServerConfig& config, const std::string& seed, const std::string& name = "");

// A host and one operator that the host has approved; both have read "ready".
struct Pair {
  Joined host;
  Joined op;
};
Pair approved_pair(Harness& h, const std::string& host_query = "?name=PC-1");

}  // namespace qb::signal::test
