// What the server and its connections share: the server's state, the registry of open
// connections and the entry points of the two transports. The connection types live in files of
// their own, one per transport, because Beast instantiates all of its HTTP, TLS and WebSocket
// machinery once for each stream type.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "accounts.h"
#include "asio_names.h"
#include "event_log.h"
#include "ice.h"
#include "login.h"
#include "relay.h"
#include "server.h"

namespace qb::signal {

inline constexpr auto kHttpTimeout = std::chrono::seconds(10);

// Every open connection, so that shutdown can reach them and the stats can count them.
struct Connection;
struct Registry {
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> live;
  std::uint64_t next = 0;
  std::function<void()> on_empty;
};

struct Connection {
  explicit Connection(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  virtual ~Connection() {
    registry_->live.erase(serial_);
    if (registry_->live.empty() && registry_->on_empty) registry_->on_empty();
  }
  // Asks the connection to end as the server stops: WebSockets close with 1001.
  virtual void stop_gracefully() = 0;
  // Drops the TCP connection at once.
  virtual void drop() = 0;

  void track(const std::shared_ptr<Connection>& self) {
    serial_ = registry_->next++;
    registry_->live[serial_] = self;
  }

 private:
  std::shared_ptr<Registry> registry_;
  std::uint64_t serial_ = ~std::uint64_t{0};
};

struct SignalServer::State {
  explicit State(ServerConfig c);

  void accept_next();
  void shutdown_on_io();
  // Decides a WebSocket upgrade: 401 and 400 here, the rest by the relay.
  Admission admit(const http::request<http::string_body>& req, const std::shared_ptr<Endpoint>& endpoint,
                  const std::string& remote);
  // Answers a plain HTTP request; `done` may run later (logins wait for their PBKDF2 check).
  void answer_http(http::request<http::string_body>& req, const std::string& remote,
                   std::function<void(unsigned, std::string)> done);

  ServerConfig config;
  EventLog log;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  net::thread_pool pool;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::string origin;
  AccountBook accounts;
  std::unordered_map<std::string, std::string> enrollments;  // PC ID -> configured name
  TokenStore tokens;
  LoginThrottle throttle;
  IceIssuer ice;
  Relay relay;
  std::optional<OperatorLogin> login;
  std::shared_ptr<Registry> registry;
  net::steady_timer force_close;
  std::thread thread;
  bool started = false;
  bool stopped = false;
  bool stopping = false;  // on the io thread
};

// Serves one accepted connection over plain TCP (http_session_plain.cpp) or TLS
// (http_session_tls.cpp): HTTP requests until one asks for a WebSocket.
void serve_plain(SignalServer::State& s, tcp::socket socket, std::string remote);
void serve_tls(SignalServer::State& s, tcp::socket socket, std::string remote);

// The request path for the log, without a join target (an access code admits whoever has it).
std::string path_label(const http::request<http::string_body>& req);

}  // namespace qb::signal
