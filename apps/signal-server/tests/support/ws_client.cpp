/*
 * Drives WebSocket and HTTP test connections from the test's thread while one I/O thread does the
 * socket work. Opening a client starts a TLS or plain channel, which is given the inbox the client
 * will read and a promise for the handshake status. From then on the waiting calls sleep on the
 * inbox's condition variable under its mutex, while sends, pings and closes go straight to the
 * channel. HTTP requests need no loop and choose their transport by whether a TLS context is
 * passed.
 */
#include "support/ws_client.h"

#include <stdexcept>

#include "support/client_transport.h"

namespace qb::signal::test {

// The work guard keeps run() from returning while no client has anything pending. The thread is
// the last member, so the context and the guard exist before it starts.
ClientLoop::ClientLoop() : work_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}

ClientLoop::~ClientLoop() {
  // Stopping ends run() even with operations still pending, and the join must finish before the
  // context is destroyed.
  work_.reset();
  ioc_.stop();
  thread_.join();
}

std::unique_ptr<WsClient> WsClient::open(ClientLoop& loop, std::uint16_t port, const std::string& target,
                                         const ClientOptions& options, unsigned* status) {
  auto inbox = std::make_shared<Inbox>();
  std::shared_ptr<Channel> channel;
  // Shared ownership, so a channel that still holds the promise after a timed-out open does not
  // refer to a dead local.
  auto done = std::make_shared<std::promise<unsigned>>();
  auto result = done->get_future();
  if (options.tls) {
    channel = start_tls_channel(loop, inbox, port, target, options, done);
  } else {
    channel = start_plain_channel(loop, inbox, port, target, options, done);
  }
  // With the default 5 s the wait lasts up to 7 s; running out throws and leaves `*status`
  // untouched.
  if (result.wait_for(options.timeout + 2s) != std::future_status::ready) {
    throw std::runtime_error("WebSocket handshake with " + target + " did not finish");
  }
  unsigned got = result.get();
  if (status) *status = got;
  // 101 is the accepted upgrade. Any other value, 0 included, has already been stored in `*status`
  // when null is returned.
  if (got != 101) {
    channel->drop();
    return nullptr;
  }
  return std::unique_ptr<WsClient>(new WsClient(std::move(channel), std::move(inbox)));
}

WsClient::WsClient(std::shared_ptr<Channel> channel, std::shared_ptr<Inbox> inbox)
    : channel_(std::move(channel)), inbox_(std::move(inbox)) {}

WsClient::~WsClient() { channel_->drop(); }

void WsClient::send(const nlohmann::json& message) { channel_->write(message.dump(), false); }
void WsClient::send_text(std::string text) { channel_->write(std::move(text), false); }
void WsClient::send_binary(std::string bytes) { channel_->write(std::move(bytes), true); }

nlohmann::json WsClient::next(std::chrono::milliseconds timeout) { return next_arrival(timeout).message; }

WsClient::Arrival WsClient::next_arrival(std::chrono::milliseconds timeout) {
  std::unique_lock lock(inbox_->mutex);
  // A closed connection also ends the wait, so the caller does not sit out the time limit.
  if (!inbox_->changed.wait_for(lock, timeout, [&] { return !inbox_->messages.empty() || inbox_->ended; })) {
    throw std::runtime_error("no message within " + std::to_string(timeout.count()) + " ms");
  }
  // Checked after the queue, so messages that came before the close are still handed out first.
  if (inbox_->messages.empty()) {
    throw std::runtime_error("connection closed with " +
                             (inbox_->close_code ? std::to_string(*inbox_->close_code) : std::string("no code")));
  }
  auto [text, at] = std::move(inbox_->messages.front());
  inbox_->messages.pop_front();
  // Parsing needs no lock, and by now the message is off the queue even if it turns out not to be
  // JSON.
  lock.unlock();
  return Arrival{nlohmann::json::parse(text), at};
}

nlohmann::json WsClient::next_of_type(const std::string& type, std::chrono::milliseconds timeout) {
  // One deadline covers all the skipped messages: if another type arrives after 2 s of 5 s, the
  // next wait gets 3 s. Skipped messages are gone for later calls.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) throw std::runtime_error("no \"" + type + "\" message in time");
    nlohmann::json m = next(left);
    if (m.value("type", "") == type) return m;
  }
}

bool WsClient::silent_for(std::chrono::milliseconds quiet) {
  std::unique_lock lock(inbox_->mutex);
  // A message already queued makes this false at once, and it stays queued for next().
  return !inbox_->changed.wait_for(lock, quiet, [&] { return !inbox_->messages.empty() || inbox_->ended; });
}

std::optional<unsigned> WsClient::closed_with(std::chrono::milliseconds timeout) {
  std::unique_lock lock(inbox_->mutex);
  if (!inbox_->changed.wait_for(lock, timeout, [&] { return inbox_->ended; })) return std::nullopt;
  // 0 means the connection ended without a close code, unlike nullopt, which means it has not
  // ended.
  return inbox_->close_code.value_or(0);
}

bool WsClient::ping(std::chrono::milliseconds timeout) {
  unsigned before = 0;
  {
    // Counted before the ping goes out, so a pong that arrives before the wait begins is still
    // noticed.
    std::lock_guard lock(inbox_->mutex);
    before = inbox_->pongs;
  }
  channel_->ping();
  std::unique_lock lock(inbox_->mutex);
  return inbox_->changed.wait_for(lock, timeout, [&] { return inbox_->pongs > before; });
}

void WsClient::close(std::uint16_t code) { channel_->close(code); }
void WsClient::drop() { channel_->drop(); }

HttpResult http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const std::map<std::string, std::string>& headers,
                        boost::asio::ssl::context* tls, std::chrono::milliseconds timeout) {
  if (tls) return tls_request(port, method, target, body, headers, *tls, timeout);
  return plain_request(port, method, target, body, headers, timeout);
}

HttpResult post_form(std::uint16_t port, const std::string& target, const std::string& body,
                     boost::asio::ssl::context* tls) {
  // Logins wait for their PBKDF2 check, two at a time on the server's pool: a burst of them on a
  // busy machine takes longer than a plain request's limit.
  return http_request(port, "POST", target, body, {{"Content-Type", "application/x-www-form-urlencoded"}}, tls,
                      60s);
}

}  // namespace qb::signal::test
