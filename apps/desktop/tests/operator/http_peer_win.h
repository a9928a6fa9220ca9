// A small HTTP/1.1 server on 127.0.0.1 for tests of the login exchange: answers each request with
// the next of the answers it was given (raw bytes, status line included) and records what came.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

class LocalHttpPeer {
 public:
  struct Request {
    std::string head;  // request line and headers
    std::string body;
  };

  LocalHttpPeer() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpPeer() {
    stopping_ = true;
    thread_.join();
    closesocket(listener_);
    WSACleanup();
  }

  LocalHttpPeer(const LocalHttpPeer&) = delete;
  LocalHttpPeer& operator=(const LocalHttpPeer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Queues the raw answer to the next request.
  void answer(std::string raw) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(raw));
  }
  // An answer with this status line, these extra header lines and this body (Content-Length set).
  void answer(int status, const std::string& reason, const std::string& body, const std::string& headers = {}) {
    answer("HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  void serve() {
    // A closed socket does not reliably wake a blocked accept, so the loop polls for its stop.
    while (!stopping_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listener_, &readable);
      timeval wait{0, 20000};
      if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      handle(client);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  void handle(SOCKET client) {
    // A client that stalls must not hold the peer (and the test's end) forever.
    DWORD limit_ms = 3000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, got);
      // A TLS handshake (record type 22) gets the connection closed, as a plain server would.
      if (static_cast<unsigned char>(data[0]) == 0x16) return;
    }
    Request request;
    request.head = data.substr(0, head_end);
    std::size_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
      const auto at = request.head.find(name);
      if (at != std::string::npos) length = std::stoul(request.head.substr(at + std::string(name).size()));
    }
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      const int got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.body.append(buffer, got);
    }
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!answers_.empty()) {
        reply = std::move(answers_.front());
        answers_.pop_front();
      } else {
        reply = "HTTP/1.1 500 No answer queued\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const int n = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<Request> requests_;
  std::size_t connections_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace qb::test
