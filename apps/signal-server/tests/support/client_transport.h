// The transport-bound half of the test clients: the inbox a WebSocket client fills, the channel
// it writes through, and the entry points of the two transports. Each entry point is compiled in
// a unit of its own (client_ws_plain.cpp, client_ws_tls.cpp, client_http_plain.cpp,
// client_http_tls.cpp): Beast instantiates its HTTP, TLS and WebSocket machinery once per stream
// type, and one unit holding it all takes many minutes to compile under the sanitizers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/ws_client.h"

namespace qb::signal::test {

struct WsClient::Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> messages;
  bool ended = false;
  std::optional<unsigned> close_code;
  unsigned pongs = 0;

  void pong() {
    std::lock_guard lock(mutex);
    ++pongs;
    changed.notify_all();
  }

  void push(std::string text) {
    std::lock_guard lock(mutex);
    messages.emplace_back(std::move(text), std::chrono::steady_clock::now());
    changed.notify_all();
  }
  void end(std::optional<unsigned> code) {
    std::lock_guard lock(mutex);
    ended = true;
    close_code = code;
    changed.notify_all();
  }
};

struct WsClient::Channel {
  virtual ~Channel() = default;
  virtual void write(std::string text, bool binary) = 0;
  virtual void close(std::uint16_t code) = 0;
  virtual void ping() = 0;
  virtual void drop() = 0;
};

// Starts a WebSocket client to 127.0.0.1:`port` at `target` on `loop`, over plain TCP or over
// TLS with `options.tls`; `done` gets 101 or the refusing HTTP status (0: no HTTP answer).
std::shared_ptr<WsClient::Channel> start_plain_channel(ClientLoop& loop, std::shared_ptr<WsClient::Inbox> inbox,
                                                       std::uint16_t port, const std::string& target,
                                                       const ClientOptions& options,
                                                       std::shared_ptr<std::promise<unsigned>> done);
std::shared_ptr<WsClient::Channel> start_tls_channel(ClientLoop& loop, std::shared_ptr<WsClient::Inbox> inbox,
                                                     std::uint16_t port, const std::string& target,
                                                     const ClientOptions& options,
                                                     std::shared_ptr<std::promise<unsigned>> done);

// One HTTP/1.1 exchange over plain TCP or over TLS with `tls`.
HttpResult plain_request(std::uint16_t port, const std::string& method, const std::string& target,
                         const std::string& body, const std::map<std::string, std::string>& headers,
                         std::chrono::milliseconds timeout);
HttpResult tls_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers,
                       boost::asio::ssl::context& tls, std::chrono::milliseconds timeout);

}  // namespace qb::signal::test
