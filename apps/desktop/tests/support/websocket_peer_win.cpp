/*
 * Accepts one TCP connection on loopback, answers the WebSocket upgrade and then plays the server
 * end that a test inspects and steers. The constructor starts a thread running serve(), which
 * gathers messages, answers pings and ends after a close frame. That thread shares the request
 * head, the messages and the closed and paused states with the test's calls under mutex_, and
 * changed_ signals news. Sending frames uses a separate lock, so frames from the thread and the
 * test do not mix. A test should wait for request_head() before it sends, because the connection
 * exists only from then on.
 */
#include "support/websocket_peer_win.h"

#include <windows.h>
#include <bcrypt.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace qb::test {
namespace {

// Returns the 20 raw digest bytes, not hex text. The const_cast only satisfies BCryptHash's
// parameter type, as the input is just read.
std::string sha1(const std::string& data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) throw std::runtime_error("sha1");
  unsigned char digest[20];
  const auto rc = BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                             static_cast<ULONG>(data.size()), digest, sizeof digest);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (rc != 0) throw std::runtime_error("sha1");
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string base64(const std::string& in) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Writing i + 2 < size() avoids the unsigned wrap that size() - 2 would give for short input.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
  }
  // One or two bytes are left over and padding fills the group to four characters: "Ma" gives
  // 0x4D6100, indices 19, 22 and 4, hence "TWE=".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

LocalWebSocketPeer::LocalWebSocketPeer(int receive_buffer) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // The size is set before listen() because an accepted socket takes it over from the listener.
  if (receive_buffer > 0) {
    setsockopt(listener_.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
               sizeof receive_buffer);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_.get(), 1) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  int len = sizeof addr;
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses the listener at once.
  thread_ = std::thread([this] { serve(); });
}

LocalWebSocketPeer::~LocalWebSocketPeer() {
  {
    // Changing the flags under the mutex means a thread about to wait in read_exact cannot miss
    // the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    reading_ = true;
  }
  changed_.notify_all();
  // Wakes the serving thread from accept or recv; the sockets close when the members go.
  listener_.reset();
  if (client_) shutdown(client_.get(), SD_BOTH);
  if (thread_.joinable()) thread_.join();
}

// Fills `out` with exactly `n` bytes over as many recv calls as that takes. The pause is checked
// before each call, so a recv already blocked when stop_reading() comes still takes its bytes.
// False means the connection ended or the peer is being destroyed, and serve() then returns.
bool LocalWebSocketPeer::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return reading_ || stopping_; });
      if (stopping_) return false;
    }
    const int got = recv(client_.get(), out, static_cast<int>(n), 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void LocalWebSocketPeer::serve() {
  client_.reset(accept(listener_.get(), nullptr, nullptr));
  if (!client_) return;
  std::string head;
  char c;
  // Reading single bytes stops exactly after the blank line, leaving any frame bytes behind it for
  // read_exact.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (recv(client_.get(), &c, 1, 0) != 1) return;
    head.push_back(c);
  }
  std::string key;
  const auto at = head.find("Sec-WebSocket-Key:");
  if (at != std::string::npos) {
    // 18 is the length of "Sec-WebSocket-Key:", so the value starts at the first non-space after
    // the colon.
    const auto start = head.find_first_not_of(' ', at + 18);
    key = head.substr(start, head.find("\r\n", start) - start);
  }
  // The protocol fixes this suffix; a client compares the result with its own calculation and
  // rejects the connection if they differ.
  const std::string accept = base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
  send_raw(answer);
  {
    // Published only after the answer is sent, so a non-empty request_head() means that frames may
    // follow.
    std::lock_guard lock(mutex_);
    head_ = head;
  }
  changed_.notify_all();

  std::string pending;
  for (;;) {
    unsigned char h[2];
    if (!read_exact(reinterpret_cast<char*>(h), 2)) return;
    const bool fin = h[0] & 0x80;
    const int opcode = h[0] & 0x0F;
    // Lengths up to 125 stand in these seven bits; 126 and 127 announce a 2-byte or 8-byte
    // big-endian length. Bytes 0x01 0x00 after 126 thus mean 256.
    std::uint64_t len = h[1] & 0x7F;
    if (len == 126) {
      unsigned char e[2];
      if (!read_exact(reinterpret_cast<char*>(e), 2)) return;
      len = (e[0] << 8) | e[1];
    } else if (len == 127) {
      unsigned char e[8];
      if (!read_exact(reinterpret_cast<char*>(e), 8)) return;
      len = 0;
      for (unsigned char b : e) len = (len << 8) | b;
    }
    // An all-zero mask leaves the payload of an unmasked frame unchanged by the XOR below.
    unsigned char mask[4] = {0, 0, 0, 0};
    if ((h[1] & 0x80) && !read_exact(reinterpret_cast<char*>(mask), 4)) return;
    std::string payload(static_cast<std::size_t>(len), '\0');
    if (len > 0 && !read_exact(payload.data(), payload.size())) return;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == kCloseFrame) {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      changed_.notify_all();
      // The reply echoes just the two status bytes, or nothing when the client's close frame had
      // no payload.
      send_frame(kCloseFrame, payload.substr(0, 2));
      return;
    }
    // A ping may arrive between the fragments of a message; answering it leaves `pending`
    // untouched.
    if (opcode == 0x9) {
      send_frame(0xA, payload);
      continue;
    }
    if (opcode == kTextFrame || opcode == kContinuation) {
      pending += payload;
      // Fragments collect until the final bit: "Hel" without it and then "lo" with it are stored
      // as one message, "Hello".
      if (fin) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(pending));
        pending.clear();
      }
      changed_.notify_all();
    }
  }
}

// Uses the shortest length form: 300 becomes 126, 0x01, 0x2C. The mask bit stays clear, as the
// protocol requires from a server. It takes no lock itself; send_frame holds send_mutex_ across
// header and payload.
void LocalWebSocketPeer::send_frame_header(std::uint8_t opcode, std::uint64_t length, bool fin) {
  std::string header;
  header.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
  if (length < 126) {
    header.push_back(static_cast<char>(length));
  } else if (length < 65536) {
    header.push_back(126);
    header.push_back(static_cast<char>(length >> 8));
    header.push_back(static_cast<char>(length & 0xFF));
  } else {
    header.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  send_raw(header);
}

void LocalWebSocketPeer::send_frame(std::uint8_t opcode, const std::string& payload, bool fin) {
  std::lock_guard lock(send_mutex_);
  send_frame_header(opcode, payload.size(), fin);
  send_raw(payload);
}

// send may take only part of the bytes, hence the loop. A lost connection is not reported to the
// caller.
void LocalWebSocketPeer::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = send(client_.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n <= 0) return;  // the client is gone
    sent += static_cast<std::size_t>(n);
  }
}

void LocalWebSocketPeer::send_text(const std::string& text) { send_frame(kTextFrame, text); }

void LocalWebSocketPeer::send_close(std::uint16_t status) {
  std::string payload;
  // The status goes out high byte first: 1000 is sent as 0x03 0xE8.
  payload.push_back(static_cast<char>(status >> 8));
  payload.push_back(static_cast<char>(status & 0xFF));
  send_frame(kCloseFrame, payload);
}

// `count` is the total since the start, because messages are copied out and never removed. After a
// timeout the result may hold fewer.
std::vector<std::string> LocalWebSocketPeer::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  return messages_;
}

std::string LocalWebSocketPeer::request_head(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return !head_.empty(); });
  return head_;
}

// Unread data then piles up in the socket buffers until the client's sends can make no progress.
void LocalWebSocketPeer::stop_reading() {
  std::lock_guard lock(mutex_);
  reading_ = false;
}

// Only a close frame counts; a connection that just drops leaves this waiting until the timeout
// and returning false.
bool LocalWebSocketPeer::wait_for_close(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace qb::test
