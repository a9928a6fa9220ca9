// A small WebSocket server on 127.0.0.1 for tests of the signaling client: accepts one
// connection, answers the upgrade, records the text messages it receives and can stop reading
// to stall its peer.
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

class LocalWebSocketPeer {
 public:
  // Listens on an ephemeral loopback port. With a small receive buffer a peer that stops
  // reading stalls its client soon.
  explicit LocalWebSocketPeer(int receive_buffer = 0);
  ~LocalWebSocketPeer();

  std::uint16_t port() const { return port_; }
  // Waits until `count` text messages arrived (or `timeout`); returns what arrived.
  std::vector<std::string> wait_for_messages(std::size_t count, std::chrono::milliseconds timeout);
  // The upgrade request's head (request line and headers) once a client connected.
  std::string request_head(std::chrono::milliseconds timeout);
  // Stops reading from the connection: the client's sends then back up.
  void stop_reading();
  // True once the client's close frame arrived.
  bool close_received() const;
  // Sends one text message to the client.
  void send_text(const std::string& text);
  // Sends a close frame with `status` (the reading side then answers the client's close).
  void send_close(std::uint16_t status);

 private:
  void serve();
  bool read_exact(char* out, std::size_t n);
  void send_frame(std::uint8_t opcode, const std::string& payload);

  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::string head_;
  bool reading_ = true;
  bool closed_ = false;
  bool stopping_ = false;
};

}  // namespace qb::test
