// The members of WsSession, for the two units that compile them (one per transport).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>

#include "websocket_session.h"

namespace qb::signal {

namespace websocket_detail {

constexpr int kJsonDepthLimit = 64;

// True when the JSON text nests no deeper than `limit` (the parser recurses per level).
inline bool nesting_within(std::string_view text, int limit) {
  // Brackets inside strings are skipped: {"a":"[["} has depth 1. With limit 1, "[[1]]" fails at
  // its second bracket. Surplus closing brackets can take the depth below zero, but such a text is
  // not valid JSON and the parser stops at the surplus one.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace websocket_detail

// The session must be owned by a shared_ptr before refuse() or accept() is called, since their
// handlers keep it alive through shared_from_this(). It enters the registry only through track().
template <class Stream>
WsSession<Stream>::WsSession(SignalServer::State& s, Stream&& stream, std::string remote)
    : Connection(s.registry), s_(s), ws_(std::move(stream)), remote_(std::move(remote)) {}

template <class Stream>
void WsSession<Stream>::refuse(const http::request<http::string_body>& req, unsigned status) {
  auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), req.version());
  res->set(http::field::server, "quillbeam-signal");
  res->set(http::field::content_type, "application/json");
  res->keep_alive(false);
  res->body() = nlohmann::json{{"error", status}}.dump();
  res->prepare_payload();
  // Bounds the write, so a client that does not read the refusal cannot hold the connection open.
  beast::get_lowest_layer(ws_).expires_after(kHttpTimeout);
  // The reply goes to the layer below the WebSocket, as no handshake took place. async_write keeps
  // only a reference to the response, so the handler holds `res` until the write ends. The stream
  // is dropped whether or not the write succeeded.
  http::async_write(ws_.next_layer(), *res, [self = this->shared_from_this(), res](error_code, std::size_t) {
    drop_stream(self->ws_.next_layer());
  });
}

template <class Stream>
void WsSession<Stream>::accept(std::string id, const http::request<http::string_body>& req) {
  id_ = std::move(id);
  // The WebSocket stream brings its own timeouts, set next: ten seconds for the handshake, then
  // the configured idle time with keep-alive pings. The TCP stream's earlier deadline has to go,
  // or it would cut off a healthy session.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(10),
                                                 std::chrono::milliseconds(s_.config.idle_timeout_ms), true});
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "quillbeam-signal"); }));
  ws_.read_message_max(s_.config.max_message_bytes);
  ws_.auto_fragment(false);
  ws_.async_accept(req, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
}

// May be called before the handshake is done: the text waits in the queue until on_accept()
// flushes it. Once closing has begun, new messages are ignored.
template <class Stream>
void WsSession<Stream>::send(std::string text) {
  if (closing_ || finished_) return;
  queued_bytes_ += text.size();
  if (queued_bytes_ > s_.config.max_queued_bytes) {
    // A client that stops reading must not make the server hold an unbounded backlog.
    s_.log.write("drop-slow", {{"id", id_}, {"queued", std::to_string(queued_bytes_)}});
    closing_ = true;
    queue_.clear();
    drop();
    return;
  }
  queue_.push_back(std::move(text));
  flush();
}

// Messages already queued still go out first; flush() sends the close frame when the queue is
// empty. The first code given is the one used.
template <class Stream>
void WsSession<Stream>::close(std::uint16_t code) {
  if (closing_ || finished_) return;
  closing_ = true;
  close_code_ = code;
  flush();
}

template <class Stream>
void WsSession<Stream>::stop_gracefully() {
  // Before the handshake completes there is no WebSocket to send a close frame on.
  if (!open_) {
    drop();
    return;
  }
  close(1001);
}

template <class Stream>
void WsSession<Stream>::drop() {
  drop_stream(ws_.next_layer());
}

template <class Stream>
void WsSession<Stream>::on_accept(error_code ec) {
  if (ec) {
    finish();
    return;
  }
  open_ = true;
  window_start_ = std::chrono::steady_clock::now();
  read();
  flush();
}

template <class Stream>
void WsSession<Stream>::read() {
  ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
}

template <class Stream>
void WsSession<Stream>::on_read(error_code ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      s_.log.write("close", {{"id", id_}, {"code", "1009"}, {"reason", "oversize"}});
    }
    finish();
    return;
  }
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // Reading goes on while the session closes, because the client's close frame arrives through it,
  // but messages no longer reach the relay. Binary messages are skipped.
  if (!closing_ && ws_.got_text()) handle_text(text);
  read();
}

template <class Stream>
void WsSession<Stream>::handle_text(const std::string& text) {
  using nlohmann::json;
  if (over_rate()) {
    s_.log.write("close", {{"id", id_}, {"code", "1008"}, {"reason", "rate"}});
    leave_relay_and_close(1008);
    return;
  }
  // Too deep a nesting counts as malformed without being parsed. The `false` makes the parser
  // return a discarded value instead of throwing.
  json message = websocket_detail::nesting_within(text, websocket_detail::kJsonDepthLimit)
                     ? json::parse(text, nullptr, false)
                     : json(json::value_t::discarded);
  if (message.is_discarded()) {
    s_.log.write("close", {{"id", id_}, {"code", "1007"}, {"reason", "malformed"}});
    leave_relay_and_close(1007);
    return;
  }
  s_.relay.deliver(id_, message);
}

// The window opens with a message, not on a clock tick. With 10 messages per second and 3 seconds
// allowed, two full windows above 10 bring the streak to 2, and the 11th message of the third
// returns true. A window within the limit, or a gap of two seconds or more, resets the streak.
template <class Stream>
bool WsSession<Stream>::over_rate() {
  auto now = std::chrono::steady_clock::now();
  auto elapsed = now - window_start_;
  if (elapsed >= std::chrono::seconds(1)) {
    bool adjacent = elapsed < std::chrono::seconds(2);
    over_streak_ = (adjacent && window_count_ > s_.config.rate_limit_per_s) ? over_streak_ + 1 : 0;
    window_start_ = now;
    window_count_ = 0;
  }
  ++window_count_;
  return window_count_ > s_.config.rate_limit_per_s && over_streak_ + 1 >= s_.config.rate_limit_seconds;
}

template <class Stream>
void WsSession<Stream>::leave_relay_and_close(std::uint16_t code) {
  // The id is emptied before the relay is told, so finish() will not report the same departure
  // again. Log lines that need the id must come before this call.
  std::string id = std::exchange(id_, std::string());
  if (!id.empty()) s_.relay.disconnected(id);
  close(code);
}

// Keeps one write in flight, as Beast allows no more: each write ends in on_write(), which calls
// back here for the next message. Appending to a deque leaves its front element in place, so
// send() can add messages meanwhile.
template <class Stream>
void WsSession<Stream>::flush() {
  if (!open_ || writing_ || finished_) return;
  if (queue_.empty()) {
    if (closing_ && !close_sent_) {
      close_sent_ = true;
      // The pending read sees the client's answering close frame and ends the session.
      ws_.async_close(websocket::close_reason(close_code_), [self = this->shared_from_this()](error_code ec) {
        if (ec) self->drop();
      });
    }
    return;
  }
  writing_ = true;
  ws_.text(true);
  ws_.async_write(net::buffer(queue_.front()),
                  [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
}

template <class Stream>
void WsSession<Stream>::on_write(error_code ec) {
  writing_ = false;
  if (ec) {
    queue_.clear();
    // Closing the socket makes the pending read fail, and that leads to finish(), where the relay
    // is told.
    drop();
    return;
  }
  queued_bytes_ -= queue_.front().size();
  queue_.pop_front();
  flush();
}

// Reached when the handshake or a read fails. No new read follows, so once the remaining handlers
// are gone the session is destroyed and leaves the registry.
template <class Stream>
void WsSession<Stream>::finish() {
  if (finished_) return;
  finished_ = true;
  queue_.clear();
  if (!id_.empty()) s_.relay.disconnected(id_);
  drop();
}

}  // namespace qb::signal
