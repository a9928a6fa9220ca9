// The signaling server: HTTP login/logout and the WebSocket endpoints over plain TCP (loopback
// only) or TLS, on one thread of its own. Tests run it in-process on an ephemeral port; the
// executable wraps it with signal handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config.h"
#include "relay.h"

namespace qb::signal {

struct ServerStats {
  RelayStats relay;
  std::size_t connections = 0;  // open TCP connections of any kind
  std::size_t tokens = 0;
  std::size_t throttled_addresses = 0;
  unsigned logins_in_flight = 0;
};

class SignalServer {
 public:
  explicit SignalServer(ServerConfig config);
  ~SignalServer();
  SignalServer(const SignalServer&) = delete;
  SignalServer& operator=(const SignalServer&) = delete;

  // Binds the listen address and starts serving. Throws std::runtime_error when the address is
  // refused (a non-loopback address without TLS), cannot be bound, or the TLS files do not load.
  void start();

  // Closes every connection with 1001, waits a few seconds at most for them to finish, and
  // stops the thread. Idempotent.
  void stop();

  // The bound port (the real one when the configuration asked for port 0).
  std::uint16_t port() const;
  // The origin clients use, e.g. "ws://127.0.0.1:8443".
  std::string public_origin() const;

  // A consistent picture of what the server holds, taken on its own thread.
  ServerStats stats();

  // Takes the accounts and enrollments of `fresh`; tokens of removed or suspended accounts are
  // revoked. Other settings need a restart.
  void reload(const ServerConfig& fresh);

  // The server's internals, defined where its connections are (server.cpp).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qb::signal
