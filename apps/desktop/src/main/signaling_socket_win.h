// The signaling WebSocket over WinHTTP (system TLS, proxy settings and certificate store).
// Every call blocks; the connection runs them on blocking-job threads. One send and one
// receive may be in progress at the same time, from different threads.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/signaling_writer.h"

namespace qb::main {

// Where to connect: the parts of a ws:// or wss:// address.
struct WebSocketTarget {
  bool secure = true;
  std::string host;  // a name or address; IPv6 without brackets
  std::uint16_t port = 443;
  std::string path_and_query = "/";
};

// One received WebSocket message, or the peer's close.
struct WebSocketMessage {
  enum class Kind { Text, Binary, Close } kind = Kind::Text;
  std::string data;
  std::uint16_t close_status = 0;
};

class SignalingSocket;

// The answer to the upgrade request: a socket when the server switched protocols, otherwise
// the HTTP status (401, 403, ...) and the response body, with no socket.
struct WebSocketUpgrade {
  unsigned long http_status = 0;
  std::string body;
  std::shared_ptr<SignalingSocket> socket;
};

class SignalingSocket {
 public:
  // Sends the upgrade request with `headers` ("Name: value" lines) and waits for the answer.
  // Throws Error with the system's description when no HTTP answer arrives (unreachable host,
  // refused connection, TLS failure, timeout of `connect_timeout`).
  static WebSocketUpgrade open(const WebSocketTarget& target, const std::vector<std::string>& headers,
                               std::chrono::milliseconds connect_timeout);

  ~SignalingSocket();
  SignalingSocket(const SignalingSocket&) = delete;
  SignalingSocket& operator=(const SignalingSocket&) = delete;

  // One text message; throws Error when the connection is broken or was aborted.
  void send_text(const std::string& text);
  // The next whole message; throws Error when the connection breaks.
  WebSocketMessage receive();
  // Sends the close message without waiting for the peer's.
  void shutdown_send(std::uint16_t status = 1000);
  // Tears the connection down; blocked calls on other threads fail.
  void abort();

 private:
  SignalingSocket() = default;
  HINTERNET handle();

  std::mutex mutex_;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET websocket_ = nullptr;
  bool aborted_ = false;
  bool shut_down_ = false;
};

// The writing half that the signaling writer owns.
class WinHttpWriteHalf final : public SignalingWriteHalf {
 public:
  explicit WinHttpWriteHalf(std::shared_ptr<SignalingSocket> socket) : socket_(std::move(socket)) {}
  void send_text(const std::string& text) override { socket_->send_text(text); }
  void abort() override { socket_->abort(); }
  void close() override { socket_->shutdown_send(); }

 private:
  std::shared_ptr<SignalingSocket> socket_;
};

}  // namespace qb::main
