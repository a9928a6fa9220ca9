// The signaling WebSocket over WinHTTP (system TLS, proxy settings and certificate store), and
// the open connection split into the writer's half and the live-session loop's half.
// Every socket call blocks; the connection runs them on blocking-job threads. One send and one
// receive may be in progress at the same time, from different threads.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "base/scoped_handle_win.h"
#include "base/secret.h"
#include "main/session_loop.h"
#include "main/signaling_writer.h"

namespace qb::main {

// The largest incoming message, and so also the largest incoming frame: a frame's payload is
// part of one message.
inline constexpr std::size_t kSignalingMessageLimit = 131072;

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
  // Sends the upgrade request with `headers` (whole "Name: value" lines, which may hold
  // secrets) and waits for the answer. Throws Error with the system's description and code when
  // no HTTP answer arrives (unreachable host, refused connection, TLS failure, timeout of
  // `connect_timeout`).
  static WebSocketUpgrade open(const WebSocketTarget& target, std::span<const SecretString> headers,
                               std::chrono::milliseconds connect_timeout);

  ~SignalingSocket() = default;
  SignalingSocket(const SignalingSocket&) = delete;
  SignalingSocket& operator=(const SignalingSocket&) = delete;

  // One text message; throws Error when the connection is broken or was aborted.
  void send_text(const std::string& text);
  // The next whole message; throws Error when the connection breaks, and when the message
  // grows past kSignalingMessageLimit (after reading at most the limit and one read buffer).
  WebSocketMessage receive();
  // Sends the close message without waiting for the peer's.
  void shutdown_send(std::uint16_t status = 1000);
  // Tears the connection down; blocked calls on other threads fail.
  void abort();

 private:
  SignalingSocket() = default;
  HINTERNET handle();

  std::mutex mutex_;
  // Declared parent first, so the socket closes before its connection and session.
  WinHttpHandle session_;
  WinHttpHandle connection_;
  WinHttpHandle websocket_;
  bool aborted_ = false;
  bool shut_down_ = false;
};

// The writing half that the signaling writer owns. `hold` is what the connection keeps open
// while this half lives (see split_signaling_socket).
class WinHttpWriteHalf final : public SignalingWriteHalf {
 public:
  explicit WinHttpWriteHalf(std::shared_ptr<SignalingSocket> socket, std::shared_ptr<void> hold = nullptr)
      : socket_(std::move(socket)), hold_(std::move(hold)) {}
  void send_text(const std::string& text) override { socket_->send_text(text); }
  void abort() override { socket_->abort(); }
  void close() override { socket_->shutdown_send(); }

 private:
  std::shared_ptr<SignalingSocket> socket_;
  std::shared_ptr<void> hold_;
};

// The reading side of an open connection: a thread receives whole messages and queues them
// (`items`, for the live-session loop), so a wait that the loop abandons never loses one. The
// queue ends with an Ended item when the connection breaks or a message is over the limit.
class SignalingReadHalf {
 public:
  SignalingReadHalf(SignalingItems items, std::shared_ptr<SignalingSocket> socket, std::shared_ptr<void> hold)
      : items(std::move(items)), socket_(std::move(socket)), hold_(std::move(hold)) {}

  SignalingItems items;
  // Tears the connection down at once: a writer stuck in a send or in its close returns.
  void abort() { socket_->abort(); }

 private:
  std::shared_ptr<SignalingSocket> socket_;
  std::shared_ptr<void> hold_;  // shared with the writing half
};

// An open socket split into its writing half (for pump_signaling_writes) and its reading half.
// The connection is torn down once both halves are released, whichever goes last: after a
// failure has released the reading half, the writer can still send its close.
struct SignalingHalves {
  std::shared_ptr<SignalingWriteHalf> writing;
  SignalingReadHalf reading;
};
SignalingHalves split_signaling_socket(std::shared_ptr<SignalingSocket> socket);

// The open connection at work: its writing half driven by the signaling writer task from a new
// outgoing queue, its reading half for the live-session loop.
class SignalingConnection {
 public:
  // Splits `socket` and starts pump_signaling_writes as a task on `ex`.
  SignalingConnection(const Executor& ex, std::shared_ptr<SignalingSocket> socket);

  // The outgoing queue's first sending handle; the writer closes the connection once every
  // handle is gone and what they queued is sent.
  SignalingSender take_sender() { return std::move(sender_); }
  SignalingItems& reading() { return halves_.reading.items; }
  TaskHandle& writer() { return writer_; }
  // Waits at most `grace` for the writer to end; then aborts it and the connection with it, so
  // that a close stuck on a server that stopped reading returns as well.
  Task<> finish_writer(Clock::duration grace);

 private:
  SignalingHalves halves_;
  SignalingSender sender_;
  TaskHandle writer_;
};

}  // namespace qb::main
