// One TCP connection until it asks for an upgrade: TLS handshake, HTTP requests, the login API.
// Included by the two units that serve a transport (http_session_plain.cpp, http_session_tls.cpp).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "crypto.h"
#include "session_streams.h"
#include "websocket_session.h"

namespace qb::signal {

namespace http_detail {
// Both limits are in bytes and apply to each request separately, since read() sets them on every
// new parser.
constexpr std::size_t kHttpBodyLimit = 4096;
constexpr std::size_t kHttpHeaderLimit = 8192;
}  // namespace http_detail

// Handles one request at a time: read() leads to on_read(), the answer goes out through write(),
// and a kept-alive connection returns to read(). The loop ends with drop() or when upgrade() moves
// the stream into a WsSession. Each pending operation holds a shared pointer to the session, so
// the object must be owned by a shared_ptr before run() is called.
template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(SignalServer::State& s, Stream&& stream, std::string remote)
      : Connection(s.registry), s_(s), stream_(std::move(stream)), remote_(std::move(remote)) {}

  void run() {
    if constexpr (is_tls<Stream>) {
      // The deadline covers the handshake too, so a client that connects and stays silent does not
      // hold the connection open.
      beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) {
          self->drop();
          return;
        }
        self->read();
      });
    } else {
      read();
    }
  }

  void stop_gracefully() override { drop(); }
  void drop() override {
    // Set even after an upgrade, and checked by read() and write(), so a late answer starts no new
    // operation.
    done_ = true;
    // After an upgrade stream_ has been moved from and the WebSocket session owns the connection.
    if (!upgraded_) drop_stream(stream_);
  }

 private:
  void read() {
    if (done_) return;
    // A Beast parser serves a single message, so each request gets a new one; buffer_ stays, as it
    // may already hold bytes of the next request.
    parser_.emplace();
    parser_->body_limit(http_detail::kHttpBodyLimit);
    parser_->header_limit(http_detail::kHttpHeaderLimit);
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec == http::error::body_limit) {
      // The request was not read to its end, so its version is not taken from the parser (11 means
      // HTTP/1.1) and the connection closes: the unread body would otherwise be parsed as the next
      // request.
      write(413, nlohmann::json{{"error", "too_large"}}.dump(), 11, false);
      return;
    }
    if (ec) {
      drop();
      return;
    }
    http::request<http::string_body> req = parser_->release();
    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req));
      return;
    }
    // Copied out because the answer may come after this function has returned and req is gone, as
    // with a login checked on the thread pool.
    unsigned version = req.version();
    bool keep_alive = req.keep_alive();
    s_.answer_http(req, remote_,
                   [self = this->shared_from_this(), version, keep_alive](unsigned status, std::string body) {
                     self->write(status, std::move(body), version, keep_alive);
                   });
  }

  void upgrade(http::request<http::string_body> req) {
    // Clears the HTTP deadline before the stream moves, or it could cut off a long-lived
    // WebSocket.
    beast::get_lowest_layer(stream_).expires_never();
    auto ws = std::make_shared<WsSession<Stream>>(s_, std::move(stream_), remote_);
    ws->track(ws);
    // Both flags are set before admission, so a drop() of this session from here on leaves the
    // moved stream alone.
    done_ = true;
    upgraded_ = true;
    Admission admission = s_.admit(req, ws, remote_);
    if (!admission.admitted()) {
      s_.log.write("refused", {{"path", path_label(req)},
                               {"status", std::to_string(admission.status)},
                               {"reason", admission.reason},
                               {"remote", remote_}});
      // The refusal also goes through ws, which now owns the stream.
      ws->refuse(req, admission.status);
      return;
    }
    ws->accept(admission.id, req);
  }

  void write(unsigned status, std::string body, unsigned version, bool keep_alive) {
    // The connection may have been dropped while the answer was being worked out.
    if (done_) return;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), version);
    res->set(http::field::server, "quillbeam-signal");
    res->set(http::field::content_type, "application/json");
    res->set(http::field::cache_control, "no-store");
    if (status == 405) res->set(http::field::allow, "POST");
    res->keep_alive(keep_alive);
    res->body() = std::move(body);
    res->prepare_payload();
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    // async_write keeps just a reference to the message, so the handler holds res until the write
    // ends.
    http::async_write(stream_, *res, [self = this->shared_from_this(), res, keep_alive](error_code ec, std::size_t) {
      wipe(res->body());  // it may hold a fresh token
      if (ec || !keep_alive) {
        self->drop();
        return;
      }
      self->read();
    });
  }

  SignalServer::State& s_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  bool done_ = false;
  bool upgraded_ = false;
};

}  // namespace qb::signal
