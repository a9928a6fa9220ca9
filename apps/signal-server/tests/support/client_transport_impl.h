// The transport-bound clients as templates over the stream type, for the client_*.cpp units.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <type_traits>

#include "asio_names.h"
#include "support/client_transport.h"

namespace qb::signal::test {

// One WebSocket client connection. The public calls post their work to the stream's executor, so
// the queue and flags need no lock as long as one thread runs it. Results leave through the
// promise and the inbox. Pending handlers hold a shared_ptr to the session, which therefore
// outlives the caller's own pointer while work is outstanding.
template <class Stream>
class Session : public WsClient::Channel, public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Args>
  Session(std::shared_ptr<WsClient::Inbox> inbox, Args&&... args)
      : inbox_(std::move(inbox)), ws_(std::forward<Args>(args)...) {}

  // Connects and upgrades; resolves `done` with 101 or the refusing HTTP status (0: no answer).
  void start(std::uint16_t port, std::string target, ClientOptions options,
             std::shared_ptr<std::promise<unsigned>> done) {
    done_ = std::move(done);
    target_ = std::move(target);
    options_ = std::move(options);
    auto& tcp_layer = beast::get_lowest_layer(ws_);
    // This limit spans the TCP connect and the TLS handshake, until upgrade() turns it off.
    tcp_layer.expires_after(options_.timeout);
    tcp_layer.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                            [self = this->shared_from_this()](error_code ec) { self->on_connect(ec); });
  }

  void write(std::string text, bool binary) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text), binary]() mutable {
      self->queue_.emplace_back(std::move(text), binary);
      self->flush();
    });
  }

  void close(std::uint16_t code) override {
    // Nothing is cut off: flush() sends the close frame only after the queued messages are
    // written.
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code] {
      self->close_code_ = code;
      self->closing_ = true;
      self->flush();
    });
  }

  void ping() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->ws_.async_ping({}, [self](error_code) {});
    });
  }

  void drop() override {
    // Ends the TCP connection without a close frame, so the peer sees an abrupt loss.
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

 private:
  void on_connect(error_code ec) {
    if (ec) return resolve(0);
    // The branch must be resolved at compile time, because a plain TCP stream has no
    // native_handle() or handshake.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      // The certificate must name the loopback address it is served on.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ws_.next_layer().native_handle()), "127.0.0.1");
      ws_.next_layer().async_handshake(ssl::stream_base::client, [self = this->shared_from_this()](error_code e) {
        if (e) return self->resolve(0);
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    // The WebSocket stream has its own timer, and Beast needs the TCP one off before it is used.
    // The new setting limits the handshake, never times out an idle connection and sends no pings
    // by itself.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{options_.timeout, websocket::stream_base::none(), false});
    // The limit is 1,048,576 bytes; a longer message fails the read, which ends the inbox.
    ws_.read_message_max(1u << 20);
    // Captures the inbox, not the session: `ws_` stores this callback, so a shared_ptr to the
    // session would form a cycle. Beast calls it during reads, so pongs are counted only when
    // `options_.read` is set.
    ws_.control_callback([inbox = inbox_](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) inbox->pong();
    });
    // An explicit `authorization` wins over `bearer`, even when it is empty, and then no header is
    // sent. A bearer of "abc" alone gives "Bearer abc".
    std::string authorization =
        options_.authorization ? *options_.authorization : (options_.bearer.empty() ? "" : "Bearer " + options_.bearer);
    ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& req) {
      if (!authorization.empty()) req.set(http::field::authorization, authorization);
    }));
    ws_.async_handshake(response_, "127.0.0.1", target_, [self = this->shared_from_this()](error_code ec) {
      // Only a declined upgrade carries an HTTP status worth reporting.
      if (ec) return self->resolve(ec == websocket::error::upgrade_declined ? self->response_.result_int() : 0);
      self->resolve(101);
      if (self->options_.read) self->read();
    });
  }

  // A promise accepts one value and throws on a second, so `done_` is emptied before it is set and
  // later calls do nothing.
  void resolve(unsigned status) {
    if (!done_) return;
    auto done = std::exchange(done_, nullptr);
    done->set_value(status);
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        std::optional<unsigned> code;
        // Without a close frame from the peer the code is `none`, and the inbox gets nullopt.
        if (self->ws_.reason().code != websocket::close_code::none) code = self->ws_.reason().code;
        self->inbox_->end(code);
        return;
      }
      // Binary messages are read and discarded. The buffer must be emptied either way, since the
      // next read appends to it.
      if (self->ws_.got_text()) self->inbox_->push(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  // Sends one message at a time, as Beast allows no overlapping writes; the completion handler
  // calls back here for the next one. The front entry stays queued until then because the write
  // uses its memory, and appending to a deque does not move existing elements.
  void flush() {
    if (writing_) return;
    if (queue_.empty()) {
      if (closing_ && !close_sent_) {
        close_sent_ = true;
        ws_.async_close(websocket::close_reason(close_code_), [self = this->shared_from_this()](error_code) {});
      }
      return;
    }
    writing_ = true;
    ws_.text(!queue_.front().second);
    ws_.async_write(net::buffer(queue_.front().first), [self = this->shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) {
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      self->flush();
    });
  }

  std::shared_ptr<WsClient::Inbox> inbox_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  websocket::response_type response_;
  std::shared_ptr<std::promise<unsigned>> done_;
  std::string target_;
  ClientOptions options_;
  // The flag is true for a binary message.
  std::deque<std::pair<std::string, bool>> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
  std::uint16_t close_code_ = 1000;
};

template <class Stream, class... Args>
std::shared_ptr<WsClient::Channel> start_channel(ClientLoop& loop, std::shared_ptr<WsClient::Inbox> inbox,
                                                 std::uint16_t port, const std::string& target,
                                                 const ClientOptions& options,
                                                 std::shared_ptr<std::promise<unsigned>> done, Args&&... args) {
  // The extra arguments follow the io_context into the stream's constructor.
  auto s = std::make_shared<Session<Stream>>(std::move(inbox), loop.ioc(), std::forward<Args>(args)...);
  // Copies are captured because start() runs later on the loop, when the caller's references may
  // be gone.
  net::post(loop.ioc(), [s, port, target, options, done] { s->start(port, target, options, done); });
  return s;
}

// Runs one request to its end on the calling thread. Handlers may capture locals by reference
// because run() returns only after the last of them. A failing step starts no further one, which
// leaves `result` as it was constructed.
template <class Stream>
HttpResult run_request(net::io_context& ioc, Stream& stream, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout) {
  HttpResult result;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // Set after Host, so a caller can replace that header too.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it must come after the body is assigned.
  req.prepare_payload();
  http::response<http::string_body> res;
  beast::flat_buffer buffer;
  auto& tcp_layer = beast::get_lowest_layer(stream);
  tcp_layer.expires_after(timeout);
  auto exchange = [&] {
    http::async_write(stream, req, [&](error_code ec, std::size_t) {
      if (ec) return;
      http::async_read(stream, buffer, res, [&](error_code e, std::size_t) {
        if (e) return;
        result.status = res.result_int();
        result.body = res.body();
      });
    });
  };
  tcp_layer.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](error_code ec) {
    if (ec) return;
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
      stream.async_handshake(ssl::stream_base::client, [&](error_code e) {
        if (!e) exchange();
      });
    } else {
      exchange();
    }
  });
  ioc.run();
  return result;
}

}  // namespace qb::signal::test
