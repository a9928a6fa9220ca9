// One WebSocket client: a host or an operator, as the relay's Endpoint. Its members are defined
// in websocket_session_impl.h and compiled once per transport (websocket_session_plain.cpp,
// websocket_session_tls.cpp); the HTTP session that upgrades to it sees only this declaration.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "session_streams.h"

namespace qb::signal {

template <class Stream>
class WsSession : public Endpoint, public Connection, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(SignalServer::State& s, Stream&& stream, std::string remote);

  // Refuses the upgrade with an HTTP status and closes.
  void refuse(const http::request<http::string_body>& req, unsigned status);
  // Completes the upgrade of an admitted client and starts reading.
  void accept(std::string id, const http::request<http::string_body>& req);

  void send(std::string text) override;
  void close(std::uint16_t code) override;
  void stop_gracefully() override;
  void drop() override;

 private:
  void on_accept(error_code ec);
  void read();
  void on_read(error_code ec);
  void handle_text(const std::string& text);
  // More than the allowed messages per second for the allowed number of seconds in a row.
  bool over_rate();
  // The relay treats this like a client that left, then the connection closes with `code`.
  void leave_relay_and_close(std::uint16_t code);
  void flush();
  void on_write(error_code ec);
  void finish();

  SignalServer::State& s_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::string remote_;
  std::string id_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  bool finished_ = false;
  std::uint16_t close_code_ = 1000;
  std::chrono::steady_clock::time_point window_start_{};
  unsigned window_count_ = 0;
  unsigned over_streak_ = 0;
};

extern template class WsSession<PlainStream>;
extern template class WsSession<TlsStream>;

}  // namespace qb::signal
