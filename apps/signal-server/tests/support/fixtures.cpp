/*
 * Builds test accounts, runs a signaling server and drives WebSocket clients against it. Harness
 * starts the server first and then learns its port; a client it opens has its first message taken
 * as the "joined" answer. The pairing helpers build on that: operators join by the code in the
 * host's message, and approval waits for "ready" on both sides before returning.
 */
#include "support/fixtures.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "crypto.h"
#include "identity.h"

namespace qb::signal::test {

Account make_account(const std::string& email, const std::string& name, const std::string& password,
                     bool suspended) {
  // Derived keys are shared by the whole process because the derivation is slow by design. The
  // lock is held while deriving, so parallel callers do not repeat the work.
  static std::mutex mutex;
  static std::map<std::string, Bytes> keys;
  Bytes salt(16);
  // The salt is fixed by the length of the address, which makes the cache effective: 16 characters
  // give the bytes 112 to 127.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(email.size() * 7 + i);
  std::string cache_key = password + '\0' + to_hex(salt);
  Bytes key;
  {
    std::lock_guard lock(mutex);
    auto it = keys.find(cache_key);
    if (it == keys.end()) it = keys.emplace(cache_key, pbkdf2_sha256(password, salt, kPasswordIterations, 32)).first;
    key = it->second;
  }
  return Account{normalize_email(email), name, salt, key, suspended};
}

ServerConfig loopback_config() {
  ServerConfig c;
  c.listen = {"127.0.0.1", 0};
  c.log_stderr = false;
  c.accounts.push_back(make_account(kAgentEmail, kAgentName, kAgentPassword));
  return c;
}

// The same seed gives the same credential, so a test can recreate it instead of passing it around.
std::string credential_for(const std::string& seed) { return sha256_hex("device:" + seed); }

std::string form_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 stay valid for isalnum and for the digit lookup. "@" (0x40)
  // becomes "%40", and "김" becomes "%EA%B9%80", one escape per byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string login_token(std::uint16_t port, const std::string& email, const std::string& password) {
  HttpResult r = post_form(port, "/v1/auth/login", "email=" + form_encode(email) + "&password=" + form_encode(password));
  if (r.status != 200) throw std::runtime_error("login answered " + std::to_string(r.status) + ": " + r.body);
  return nlohmann::json::parse(r.body).at("token").get<std::string>();
}

Harness::Harness(ServerConfig config) : server_(std::make_unique<SignalServer>(std::move(config))) {
  server_->start();
  port_ = server_->port();
}

// Members are destroyed after this body, so the client loop still exists while the server stops.
Harness::~Harness() { server_->stop(); }

const std::string& Harness::token() {
  if (token_.empty()) token_ = login_token(port_);
  return token_;
}

Joined Harness::open_joined(const std::string& target, const std::string& bearer) {
  unsigned status = 0;
  Joined j;
  j.client = WsClient::open(loop_, port_, target, with_bearer(bearer), &status);
  if (!j.client) throw std::runtime_error(target + " refused with " + std::to_string(status));
  j.joined = j.client->next();
  // `at` throws when the first message has no "id", so a different answer fails here.
  j.id = j.joined.at("id").get<std::string>();
  return j;
}

Joined Harness::host(const std::string& query, const std::string& credential) {
  return open_joined("/v1/host" + query, credential);
}

Joined Harness::boot_host(const std::string& credential, const std::string& query) {
  return open_joined("/v1/boot-host" + query, credential);
}

Joined Harness::join(const std::string& target, const std::string& token, const std::string& query) {
  return open_joined("/v1/join/" + target + query, token);
}

std::vector<Joined> Harness::join_all(Joined& host, int count, const std::string& query) {
  std::vector<Joined> ops;
  for (int i = 0; i < count; ++i) {
    ops.push_back(join(host.joined.at("code").get<std::string>(), token(), query));
    // Taking each request now keeps it from being mistaken for a later one.
    host.client->next_of_type("request");
  }
  return ops;
}

void Harness::approve(Joined& host, Joined& op) {
  host.client->send({{"type", "approve"}, {"to", op.id}});
  host.client->next_of_type("ready");
  op.client->next_of_type("ready");
}

unsigned Harness::upgrade_status(const std::string& target, const ClientOptions& options) {
  unsigned status = 0;
  auto client = WsClient::open(loop_, port_, target, options, &status);
  return status;
}

bool Harness::settles(const std::function<bool(const ServerStats&)>& ready, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so a zero limit still checks once.
    if (ready(server_->stats())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

Pair approved_pair(Harness& h, const std::string& host_query) {
  Pair p;
  p.host = h.host(host_query);
  p.op = std::move(h.join_all(p.host, 1).front());
  h.approve(p.host, p.op);
  return p;
}

// Call this before the configuration goes to a Harness, which takes its own copy.
EnrolledPc enroll(ServerConfig& config, const std::string& seed, const std::string& name) {
  EnrolledPc pc{credential_for(seed), {}};
  pc.pc_id = pc_id_from_credential(pc.credential);
  config.enrollments.push_back({pc.pc_id, name});
  return pc;
}

}  // namespace qb::signal::test
