// WebSocket and HTTP clients for driving the signaling server over loopback, in plain TCP or
// TLS. Each client reads continuously on a shared I/O thread and queues what arrives, so a
// test waits for the next message with a time limit instead of blocking forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <nlohmann/json.hpp>

namespace qb::signal::test {

using namespace std::chrono_literals;

// One I/O thread serving any number of test clients.
class ClientLoop {
 public:
  ClientLoop();
  ~ClientLoop();
  boost::asio::io_context& ioc() { return ioc_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

struct ClientOptions {
  std::string bearer;                      // "Authorization: Bearer <bearer>" when not empty
  std::optional<std::string> authorization;  // a raw Authorization value instead
  boost::asio::ssl::context* tls = nullptr;  // wss when set
  std::chrono::milliseconds timeout = 5s;
  bool read = true;  // false: never read, so the server's pings go unanswered
};

// Options with just a bearer token.
inline ClientOptions with_bearer(std::string token) {
  ClientOptions o;
  o.bearer = std::move(token);
  return o;
}

class WsClient {
 public:
  struct Channel;
  struct Inbox;

  // Opens a WebSocket to 127.0.0.1:`port` at `target`. On a refused upgrade returns null and
  // sets `*status` to the HTTP status (0 when the failure was not an HTTP answer).
  static std::unique_ptr<WsClient> open(ClientLoop& loop, std::uint16_t port, const std::string& target,
                                        const ClientOptions& options = {}, unsigned* status = nullptr);
  ~WsClient();

  void send(const nlohmann::json& message);
  void send_text(std::string text);
  void send_binary(std::string bytes);

  // The next text message, parsed; throws std::runtime_error when none arrives in time or the
  // connection has closed.
  nlohmann::json next(std::chrono::milliseconds timeout = 5s);
  // The next message with the instant its last byte was read.
  struct Arrival {
    nlohmann::json message;
    std::chrono::steady_clock::time_point at;
  };
  Arrival next_arrival(std::chrono::milliseconds timeout = 5s);
  // Like next(), but skips messages of other types.
  nlohmann::json next_of_type(const std::string& type, std::chrono::milliseconds timeout = 5s);
  // True when no message arrives (and the connection stays open) for `quiet`.
  bool silent_for(std::chrono::milliseconds quiet);
  // The close code once the server has closed the connection; nullopt on a time-out. Pending
  // messages are skipped.
  std::optional<unsigned> closed_with(std::chrono::milliseconds timeout = 5s);
  // Sends a ping; true when the pong comes back within `timeout`.
  bool ping(std::chrono::milliseconds timeout = 5s);
  // Sends a close frame with `code`.
  void close(std::uint16_t code = 1000);
  // Drops the TCP connection without a closing handshake.
  void drop();

 private:
  WsClient(std::shared_ptr<Channel> channel, std::shared_ptr<Inbox> inbox);
  std::shared_ptr<Channel> channel_;
  std::shared_ptr<Inbox> inbox_;
};

struct HttpResult {
  unsigned status = 0;  // 0: no HTTP answer
  std::string body;
};

// One HTTP/1.1 request to 127.0.0.1:`port`.
HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = {}, const std::map<std::string, std::string>& headers = {},
                        boost::asio::ssl::context* tls = nullptr, std::chrono::milliseconds timeout = 10s);

// POST with a form body.
HttpResult post_form(std::uint16_t port, const std::string& target, const std::string& body,
                     boost::asio::ssl::context* tls = nullptr);

}  // namespace qb::signal::test
