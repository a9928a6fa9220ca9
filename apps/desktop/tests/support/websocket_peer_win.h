// A small WebSocket server on 127.0.0.1 for tests of the signaling client: accepts one
// connection, answers the upgrade, records the text messages it receives, can stop reading to
// stall its peer, and sends whatever frames a test wants (oversized and unfinished ones too).
#pragma once

#include <winsock2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_handle_win.h"

namespace qb::test {

struct SocketTraits {
  using Handle = SOCKET;
  static SOCKET none() { return INVALID_SOCKET; }
  static bool valid(SOCKET s) { return s != INVALID_SOCKET; }
  static void close(SOCKET s) { closesocket(s); }
};
using UniqueSocket = ScopedHandle<SocketTraits>;

// WebSocket opcodes.
inline constexpr std::uint8_t kContinuation = 0x0;
inline constexpr std::uint8_t kTextFrame = 0x1;
inline constexpr std::uint8_t kCloseFrame = 0x8;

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
  // Waits until the client's close frame arrived (true) or `timeout` passed (false).
  bool wait_for_close(std::chrono::milliseconds timeout);
  // Sends one text message to the client.
  void send_text(const std::string& text);
  // Sends one frame; `fin` clear leaves its message unfinished.
  void send_frame(std::uint8_t opcode, const std::string& payload, bool fin = true);
  // Sends a frame header that announces `length` payload bytes, and none of them.
  void send_frame_header(std::uint8_t opcode, std::uint64_t length, bool fin = true);
  // Sends bytes as they are (the payload of an announced frame).
  void send_raw(const std::string& bytes);
  // Sends a close frame with `status` (the reading side then answers the client's close).
  void send_close(std::uint16_t status);

 private:
  void serve();
  bool read_exact(char* out, std::size_t n);

  UniqueSocket listener_;
  UniqueSocket client_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::mutex send_mutex_;  // frames from the test and from the serving thread never interleave
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::string head_;
  bool reading_ = true;
  bool closed_ = false;
  bool stopping_ = false;
};

}  // namespace qb::test
