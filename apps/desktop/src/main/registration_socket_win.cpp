/*
 * Runs a host's registration over a WebSocket client built on Winsock. run_registration_only
 * connects under a time limit, wraps the socket in a SocketConnection and lets
 * boot::serve_registration drive it. open_socket does name lookup, TCP, TLS and the HTTP upgrade
 * in that order, before a reader exists. Afterwards one blocking job in read_frames fills a queue
 * with whole messages, while sends run as other blocking jobs. They share one Socket, whose close
 * ends their waits.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "main/registration_socket_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/error.h"
#include "base/random.h"
#include "base/signaling_url.h"
#include "base/system_error_win.h"
#include "boot/registration_only.h"
#include "main/connect_request.h"
#include "main/tls_client_win.h"
#include "main/websocket_handshake.h"

namespace qb::main {
namespace {

using namespace std::chrono_literals;
using boot::RegistrationFrame;

// One limit for name lookup, connect, TLS and upgrade together, not for each address tried.
constexpr auto kConnectLimit = 12s;
constexpr std::string_view kTooLong = "서버에서 받은 메시지가 너무 깁니다.";

void start_winsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw Error("네트워크를 사용할 수 없습니다.");
}

Error socket_error() { return system_error(static_cast<DWORD>(WSAGetLastError())); }

// The socket shared by the reader thread, the sends and the owner, which closes it to end
// every blocked call.
class Socket {
 public:
  ~Socket() { close(); }
  // Each address tried gets a new socket, and the one before it is closed here. If the owner has
  // closed in the meantime, the new socket is closed at once, so a timeout between two attempts is
  // not lost.
  void adopt(SOCKET s) {
    std::lock_guard lock(mutex_);
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = s;
    if (closed_) closesocket(std::exchange(socket_, INVALID_SOCKET));
  }
  SOCKET get() const { return socket_; }
  // Takes mutex_ and not send_mutex_: a blocked send holds the latter, and close has to get past
  // it.
  void close() {
    std::lock_guard lock(mutex_);
    // Set before the shutdown, so a reader woken by it sees closed() as true and does not report
    // the error as a failure.
    closed_ = true;
    if (socket_ != INVALID_SOCKET) {
      shutdown(socket_, SD_BOTH);
      closesocket(std::exchange(socket_, INVALID_SOCKET));
    }
  }
  bool closed() const { return closed_; }

  // From here on every byte goes through TLS with `server_name`; throws when the handshake or
  // the server's certificate fails.
  void start_tls(const std::string& server_name) {
    // Has to finish before other threads send or read, since both choose TLS by tls_. The
    // callbacks use the raw functions: send_all holds send_mutex_ while tls_->write runs, and
    // taking that lock again would deadlock.
    tls_ = std::make_unique<TlsClient>(
        server_name, [this](std::string_view bytes) { send_raw(bytes); },
        [this](char* out, std::size_t size) { return receive_raw(out, size); });
  }
  void send_all(std::string_view bytes) {
    // Held for the whole frame, so that the bytes of two sends never mix on the wire.
    std::lock_guard lock(send_mutex_);
    if (tls_) {
      tls_->write(bytes);
    } else {
      send_raw(bytes);
    }
  }
  void read_exact(char* out, std::size_t size) {
    while (size > 0) {
      const std::size_t n = tls_ ? tls_->read(out, size) : receive_raw(out, size);
      // Zero bytes means the peer ended the stream. Even between two frames that is an error here;
      // a normal end comes as a close frame.
      if (n == 0) throw Error("연결이 끊겼습니다.");
      out += n;
      size -= n;
    }
  }
  // The end of a TLS session that the server should see before the socket closes.
  void close_notify() {
    std::lock_guard lock(send_mutex_);
    if (tls_) tls_->close_notify();
  }

 private:
  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const int n = ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0);
      if (n <= 0) throw socket_error();
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  std::size_t receive_raw(char* out, std::size_t size) {
    const int n = ::recv(socket_, out, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n < 0) throw socket_error();
    return static_cast<std::size_t>(n);
  }

  std::mutex mutex_;
  std::mutex send_mutex_;
  SOCKET socket_ = INVALID_SOCKET;
  std::atomic<bool> closed_ = false;
  std::unique_ptr<TlsClient> tls_;
};

// A client frame: FIN, the opcode, the masked payload.
std::string client_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  // A 5-byte payload gives 0x85 alone, 300 bytes give 0xFE 0x01 0x2C, and more than 65535 bytes
  // give 0xFF and eight length bytes, highest first.
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  // The protocol wants a fresh mask on each client frame; of the 16 random bytes only the first
  // four are sent and used.
  const auto mask = random_bytes_16();
  frame.append(reinterpret_cast<const char*>(mask.data()), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return frame;
}

// The server's frames, whole messages assembled, until the stream ends or breaks.
void read_frames(const std::shared_ptr<Socket>& socket, QueueSender<RegistrationFrame> frames, const OneShotFlag& done) {
  std::string message;
  std::optional<RegistrationFrame::Kind> kind;
  try {
    for (;;) {
      unsigned char head[2];
      socket->read_exact(reinterpret_cast<char*>(head), 2);
      const bool fin = (head[0] & 0x80) != 0;
      const std::uint8_t opcode = head[0] & 0x0F;
      const bool masked = (head[1] & 0x80) != 0;
      std::uint64_t length = head[1] & 0x7F;
      if (length >= 126) {
        unsigned char extended[8];
        // 126 and 127 are markers, not lengths: the real length follows in 2 or 8 bytes, highest
        // first, so 0x01 0x2C becomes 300.
        const std::size_t n = length == 126 ? 2 : 8;
        socket->read_exact(reinterpret_cast<char*>(extended), n);
        length = 0;
        for (std::size_t i = 0; i < n; ++i) length = (length << 8) | extended[i];
      }
      // Checked before the payload is allocated, since the length is whatever the server wrote.
      if (length > boot::kRegistrationMessageLimit) throw Error(std::string(kTooLong));
      unsigned char mask[4] = {};
      if (masked) socket->read_exact(reinterpret_cast<char*>(mask), 4);
      std::string payload(static_cast<std::size_t>(length), '\0');
      socket->read_exact(payload.data(), payload.size());
      if (masked) {
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      RegistrationFrame frame;
      if (opcode == 0x8) {
        frames.send_blocking(RegistrationFrame{RegistrationFrame::Kind::close, {}}, done);
        return;
      }
      // Pings and pongs may come between the fragments of a message, so this branch leaves message
      // and kind alone.
      if (opcode == 0x9 || opcode == 0xA) {
        frame.kind = opcode == 0x9 ? RegistrationFrame::Kind::ping : RegistrationFrame::Kind::pong;
        frame.data = std::move(payload);
        if (!frames.send_blocking(std::move(frame), done)) return;
        continue;
      }
      if (opcode == 0x1 || opcode == 0x2) {
        kind = opcode == 0x1 ? RegistrationFrame::Kind::text : RegistrationFrame::Kind::binary;
        message.clear();
      } else if (opcode != 0x0 || !kind) {
        throw Error("서버가 잘못된 프레임을 보냈습니다.");
      }
      // The limit holds for the assembled message too; many small fragments would each pass the
      // check above.
      if (message.size() + payload.size() > boot::kRegistrationMessageLimit) throw Error(std::string(kTooLong));
      message += payload;
      if (!fin) continue;
      frame.kind = *kind;
      frame.data = std::move(message);
      message.clear();
      // With kind empty again, a continuation frame that follows a finished message is refused.
      kind.reset();
      if (!frames.send_blocking(std::move(frame), done)) return;
    }
  } catch (const Error& e) {
    // Closed by the owner: the run is over and nobody reads.
    if (!socket->closed()) frames.send_blocking(RegistrationFrame{RegistrationFrame::Kind::failed, e.message()}, done);
  }
}

class SocketConnection final : public boot::RegistrationConnection {
 public:
  explicit SocketConnection(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {
    auto [tx, rx] = make_queue<RegistrationFrame>(64);
    frames_rx_ = std::move(rx);
    // The job shares ownership of the socket and the flag and does not capture this, so it may
    // still run after the connection is destroyed.
    spawn_blocking([socket = socket_, tx = std::move(tx), done = done_]() mutable { read_frames(socket, std::move(tx), *done); });
  }
  ~SocketConnection() override {
    // Two waits have to end: the flag is for a reader waiting on a full queue, the close for one
    // blocked in recv. The destructor does not wait for the reader itself.
    done_->raise();
    socket_->close();
  }
  QueueReceiver<RegistrationFrame>& frames() override { return frames_rx_; }
  Task<> send_text(std::string text) override { return send(client_frame(0x1, text)); }
  Task<> send_ping() override { return send(client_frame(0x9, {})); }
  Task<> send_pong(std::string payload) override { return send(client_frame(0xA, payload)); }
  // The close frame of a normal end, as far as the server still takes it.
  void send_close() {
    try {
      // 0x03E8 is 1000, the code for a normal closure. An error is ignored, as the server may
      // already be gone.
      socket_->send_all(client_frame(0x8, std::string("\x03\xe8", 2)));
    } catch (const Error&) {
    }
    socket_->close_notify();
  }

 private:
  static Task<> send_on(std::shared_ptr<Socket> socket, std::string frame) {
    auto job = [socket, frame = std::move(frame)] { socket->send_all(frame); };
    co_await run_blocking(std::move(job));
  }
  Task<> send(std::string frame) { return send_on(socket_, std::move(frame)); }

  std::shared_ptr<Socket> socket_;
  std::shared_ptr<OneShotFlag> done_ = std::make_shared<OneShotFlag>();
  QueueReceiver<RegistrationFrame> frames_rx_;
};

// TCP connect and the upgrade, on a blocking thread; the owner's close ends it early.
void open_socket(const std::shared_ptr<Socket>& socket, const RequestEndpoint& endpoint, const SecretString& authorization) {
  start_winsock();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoint.port);
  if (getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) throw socket_error();
  std::optional<Error> failure;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    socket->adopt(s);
    if (::connect(socket->get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      failure.reset();
      break;
    }
    // Keeps the error of the latest address tried; a later success clears it.
    failure = socket_error();
    if (socket->closed()) break;
  }
  freeaddrinfo(found);
  if (failure || socket->closed()) throw failure.value_or(Error("연결이 끊겼습니다."));
  if (endpoint.secure) socket->start_tls(endpoint.host);

  const auto key_bytes = random_bytes_16();
  const std::string key = base64_text(key_bytes);
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  // request_endpoint took the brackets off an IPv6 address for the lookup; the Host header needs
  // them again.
  const std::string host = (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + port;
  std::string request = "GET " + endpoint.path_and_query + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                        "\r\nSec-WebSocket-Version: 13\r\n";
  SecretBuffer<char> head(request.data(), request.size());
  // authorization must be a full header line without its line break: the four bytes appended after
  // it end both that line and the head.
  head.append(authorization.view().data(), authorization.view().size());
  head.append("\r\n\r\n", 4);
  socket->send_all(std::string_view(head.data(), head.size()));

  // The answer's head, byte by byte: the first frame may follow it at once.
  std::string answer;
  while (answer.size() < 8192 && (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0)) {
    char c;
    socket->read_exact(&c, 1);
    answer.push_back(c);
  }
  const std::size_t line_end = answer.find("\r\n");
  const std::string status_line = answer.substr(0, line_end);
  // The shortest accepted line, such as "HTTP/1.1 101", has 12 characters, with the status at
  // offsets 9 to 11.
  if (status_line.size() < 12 || status_line.compare(0, 5, "HTTP/") != 0) throw Error("서버가 잘못된 응답을 보냈습니다.");
  const std::string status = status_line.substr(9, 3);
  if (status != "101") throw error_server_unreachable(Error("HTTP " + status));
  UpgradeAnswer upgrade;
  std::size_t at = line_end + 2;
  while (at < answer.size()) {
    const std::size_t end = answer.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    const std::string line = answer.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = line.substr(colon + 1);
    if (name == "upgrade") upgrade.upgrade = value;
    if (name == "connection") upgrade.connection = value;
    if (name == "sec-websocket-accept") upgrade.accept = value;
  }
  if (!upgrade_answer_valid(upgrade, key)) throw Error("서버가 잘못된 응답을 보냈습니다.");
}

Task<std::shared_ptr<Socket>> connect_registration(const Url& url, SecretString authorization) {
  const RequestEndpoint endpoint = request_endpoint(url);
  auto socket = std::make_shared<Socket>();
  auto job = [socket, endpoint, authorization = std::move(authorization)] { open_socket(socket, endpoint, authorization); };
  // catching turns an exception into a value, so a failed attempt also finishes the race as index
  // 0, and the timer is index 1.
  Task<std::exception_ptr> opening = catching(run_blocking(std::move(job)));
  auto first = co_await (std::move(opening) || sleep_for(kConnectLimit));
  if (first.index() == 1) {
    // The blocking job still runs: closing ends a socket call in progress, and adopt closes a
    // socket opened later. The job's own shared_ptr keeps the Socket alive until then.
    socket->close();
    throw Error("서버 응답 시간이 초과되었습니다.");
  }
  if (const std::exception_ptr failure = std::get<0>(first)) {
    socket->close();
    std::rethrow_exception(failure);
  }
  co_return socket;
}

std::optional<std::string> computer_name() {
  try {
    return environment_variable("COMPUTERNAME");
  } catch (const Error&) {
    // A failed lookup counts as no name and does not stop the registration.
    return std::nullopt;
  }
}

}  // namespace

// enrollment is held by reference across the waits, so it has to outlive the task.
Task<> run_registration_only(const boot::Enrollment& enrollment, StopReceiver registration_stop) {
  const Url url = boot::registration_url(enrollment, computer_name());
  SecretString authorization = boot::registration_authorization(enrollment);
  std::shared_ptr<Socket> socket = co_await connect_registration(url, std::move(authorization));
  SocketConnection connection(socket);
  boot::RegistrationClock clock{[] { return Clock::now(); }, [](Clock::time_point t) { return sleep_until(t); }};
  co_await boot::serve_registration(connection, enrollment, std::move(registration_stop), clock,
                                    [] { return random_bytes_32(); });
  // Reached only when serving ends without an exception; otherwise the destructor just closes the
  // socket.
  connection.send_close();
}

}  // namespace qb::main
