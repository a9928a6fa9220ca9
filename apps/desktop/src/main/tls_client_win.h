// TLS over an already connected socket with Schannel, for the clients that cannot use WinHTTP:
// the handshake names the server (SNI), the server's certificate must chain to a root the
// machine trusts and carry that name, and the connection is then a plain byte stream.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qb::main {

class TlsClient {
 public:
  // Writes every byte or throws; reads up to `size` bytes, 0 at the end of the stream.
  using RawSend = std::function<void(std::string_view)>;
  using RawReceive = std::function<std::size_t(char* out, std::size_t size)>;

  // Runs the handshake with `server_name` (a DNS name or an IP address) and checks the server's
  // certificate; throws an Error that says what was wrong with it.
  TlsClient(const std::string& server_name, RawSend send, RawReceive receive);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // One writer and one reader may run at the same time.
  void write(std::string_view bytes);
  // Up to `size` bytes of the server's data; 0 once the server has closed the TLS session.
  std::size_t read(char* out, std::size_t size);
  // The close notification, as far as the server still takes it.
  void close_notify() noexcept;

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

}  // namespace qb::main
