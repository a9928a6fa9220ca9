#include "server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "accounts.h"
#include "event_log.h"
#include "form.h"
#include "ice.h"
#include "identity.h"
#include "login.h"
#include "origin.h"

namespace qb::signal {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using nlohmann::json;

namespace {

constexpr auto kHttpTimeout = std::chrono::seconds(10);
constexpr auto kForceCloseAfter = std::chrono::seconds(3);
constexpr std::size_t kHttpBodyLimit = 4096;
constexpr std::size_t kHttpHeaderLimit = 8192;
constexpr std::size_t kNameLimit = 256;
constexpr int kJsonDepthLimit = 64;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
template <class Stream>
constexpr bool is_tls = std::is_same_v<Stream, TlsStream>;

// True when the JSON text nests no deeper than `limit` (the parser recurses per level).
bool nesting_within(std::string_view text, int limit) {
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

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The token of an "Authorization: Bearer <token>" header; nullopt when the header is absent,
// an empty optional inside when it is present but not of that form.
std::optional<std::optional<std::string>> bearer_of(const http::request<http::string_body>& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view value(it->value().data(), it->value().size());
  if (value.size() < 7) return std::optional<std::string>{};
  std::string scheme(value.substr(0, 7));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return std::optional<std::string>{};
  std::string_view token = value.substr(7);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return std::optional<std::string>{std::string(token)};
}

std::string remote_text(const tcp::socket& socket) {
  error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "?";
  std::string addr = ep.address().to_string();
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

// The request path for the log, without a join target (an access code admits whoever has it).
std::string path_label(const http::request<http::string_body>& req) {
  std::string_view path = split_target(std::string_view(req.target().data(), req.target().size())).first;
  if (path == "/v1/host" || path == "/v1/boot-host") return std::string(path);
  if (path.substr(0, 9) == "/v1/join/") return "/v1/join";
  return "other";
}

// Every open connection, so that shutdown can reach them and the stats can count them.
struct Connection;
struct Registry {
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> live;
  std::uint64_t next = 0;
  std::function<void()> on_empty;
};

struct Connection {
  explicit Connection(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  virtual ~Connection() {
    registry_->live.erase(serial_);
    if (registry_->live.empty() && registry_->on_empty) registry_->on_empty();
  }
  // Asks the connection to end as the server stops: WebSockets close with 1001.
  virtual void stop_gracefully() = 0;
  // Drops the TCP connection at once.
  virtual void drop() = 0;

  void track(const std::shared_ptr<Connection>& self) {
    serial_ = registry_->next++;
    registry_->live[serial_] = self;
  }

 private:
  std::shared_ptr<Registry> registry_;
  std::uint64_t serial_ = ~std::uint64_t{0};
};

}  // namespace

struct SignalServer::State {
  explicit State(ServerConfig c)
      : config(std::move(c)),
        log(config.log_file, config.log_stderr),
        pool(2),
        tokens(std::chrono::seconds(config.token_ttl_s), system_wall_clock()),
        throttle(config.login_max_failures, std::chrono::seconds(config.login_window_s), system_steady_clock()),
        ice(config.ice, system_wall_clock()),
        relay(ioc.get_executor(),
              RelaySettings{std::chrono::milliseconds(config.invite_ms), std::chrono::milliseconds(config.approval_ms),
                            std::chrono::milliseconds(config.renew_interval_ms), config.max_operators,
                            config.max_pending_joins, config.max_message_bytes},
              ice, log),
        registry(std::make_shared<Registry>()),
        force_close(ioc) {
    accounts.replace(config.accounts);
    for (const auto& e : config.enrollments) enrollments[e.pc_id] = e.name;
  }

  void accept_next();
  void shutdown_on_io();
  // Decides a WebSocket upgrade: 401 and 400 here, the rest by the relay.
  Admission admit(const http::request<http::string_body>& req, const std::shared_ptr<Endpoint>& endpoint,
                  const std::string& remote);
  // Answers a plain HTTP request; `done` may run later (logins wait for their PBKDF2 check).
  void answer_http(http::request<http::string_body>& req, const std::string& remote,
                   std::function<void(unsigned, std::string)> done);

  ServerConfig config;
  EventLog log;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  net::thread_pool pool;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::string origin;
  AccountBook accounts;
  std::unordered_map<std::string, std::string> enrollments;  // PC ID -> configured name
  TokenStore tokens;
  LoginThrottle throttle;
  IceIssuer ice;
  Relay relay;
  std::optional<OperatorLogin> login;
  std::shared_ptr<Registry> registry;
  net::steady_timer force_close;
  std::thread thread;
  bool started = false;
  bool stopped = false;
  bool stopping = false;  // on the io thread
};

namespace {

template <class Stream>
void drop_stream(Stream& stream) {
  error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(stream).socket().close(ec);
}

// One WebSocket client: a host or an operator, as the relay's Endpoint.
template <class Stream>
class WsSession : public Endpoint, public Connection, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(SignalServer::State& s, Stream&& stream, std::string remote)
      : Connection(s.registry), s_(s), ws_(std::move(stream)), remote_(std::move(remote)) {}

  const std::string& remote() const { return remote_; }

  // Refuses the upgrade with an HTTP status and closes.
  void refuse(const http::request<http::string_body>& req, unsigned status) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), req.version());
    res->set(http::field::server, "quillbeam-signal");
    res->set(http::field::content_type, "application/json");
    res->keep_alive(false);
    res->body() = json{{"error", status}}.dump();
    res->prepare_payload();
    beast::get_lowest_layer(ws_).expires_after(kHttpTimeout);
    http::async_write(ws_.next_layer(), *res, [self = this->shared_from_this(), res](error_code, std::size_t) {
      drop_stream(self->ws_.next_layer());
    });
  }

  // Completes the upgrade of an admitted client and starts reading.
  void accept(std::string id, const http::request<http::string_body>& req) {
    id_ = std::move(id);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{
        std::chrono::seconds(10), std::chrono::milliseconds(s_.config.idle_timeout_ms), true});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quillbeam-signal"); }));
    ws_.read_message_max(s_.config.max_message_bytes);
    ws_.auto_fragment(false);
    ws_.async_accept(req, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
  }

  void send(std::string text) override {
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

  void close(std::uint16_t code) override {
    if (closing_ || finished_) return;
    closing_ = true;
    close_code_ = code;
    flush();
  }

  void stop_gracefully() override {
    if (!open_) {
      drop();
      return;
    }
    close(1001);
  }

  void drop() override { drop_stream(ws_.next_layer()); }

 private:
  void on_accept(error_code ec) {
    if (ec) {
      finish();
      return;
    }
    open_ = true;
    window_start_ = std::chrono::steady_clock::now();
    read();
    flush();
  }

  void read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        s_.log.write("close", {{"id", id_}, {"code", "1009"}, {"reason", "oversize"}});
      }
      finish();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (!closing_ && ws_.got_text()) handle_text(text);
    read();
  }

  void handle_text(const std::string& text) {
    if (over_rate()) {
      s_.log.write("close", {{"id", id_}, {"code", "1008"}, {"reason", "rate"}});
      leave_relay_and_close(1008);
      return;
    }
    json message = nesting_within(text, kJsonDepthLimit) ? json::parse(text, nullptr, false) : json(json::value_t::discarded);
    if (message.is_discarded()) {
      s_.log.write("close", {{"id", id_}, {"code", "1007"}, {"reason", "malformed"}});
      leave_relay_and_close(1007);
      return;
    }
    s_.relay.deliver(id_, message);
  }

  // More than the allowed messages per second for the allowed number of seconds in a row.
  bool over_rate() {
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

  // The relay treats this like a client that left, then the connection closes with `code`.
  void leave_relay_and_close(std::uint16_t code) {
    std::string id = std::exchange(id_, std::string());
    if (!id.empty()) s_.relay.disconnected(id);
    close(code);
  }

  void flush() {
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

  void on_write(error_code ec) {
    writing_ = false;
    if (ec) {
      queue_.clear();
      drop();
      return;
    }
    queued_bytes_ -= queue_.front().size();
    queue_.pop_front();
    flush();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    queue_.clear();
    if (!id_.empty()) s_.relay.disconnected(id_);
    drop();
  }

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

// One TCP connection until it asks for an upgrade: TLS handshake, HTTP requests, the login API.
template <class Stream>
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(SignalServer::State& s, Stream&& stream, std::string remote)
      : Connection(s.registry), s_(s), stream_(std::move(stream)), remote_(std::move(remote)) {}

  void run() {
    if constexpr (is_tls<Stream>) {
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
    done_ = true;
    if (!upgraded_) drop_stream(stream_);
  }

 private:
  void read() {
    if (done_) return;
    parser_.emplace();
    parser_->body_limit(kHttpBodyLimit);
    parser_->header_limit(kHttpHeaderLimit);
    beast::get_lowest_layer(stream_).expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec == http::error::body_limit) {
      write(413, json{{"error", "too_large"}}.dump(), 11, false);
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
    unsigned version = req.version();
    bool keep_alive = req.keep_alive();
    s_.answer_http(req, remote_,
                   [self = this->shared_from_this(), version, keep_alive](unsigned status, std::string body) {
                     self->write(status, std::move(body), version, keep_alive);
                   });
  }

  void upgrade(http::request<http::string_body> req) {
    beast::get_lowest_layer(stream_).expires_never();
    auto ws = std::make_shared<WsSession<Stream>>(s_, std::move(stream_), remote_);
    ws->track(ws);
    done_ = true;
    upgraded_ = true;
    Admission admission = s_.admit(req, ws, remote_);
    if (!admission.admitted()) {
      s_.log.write("refused", {{"path", path_label(req)},
                               {"status", std::to_string(admission.status)},
                               {"reason", admission.reason},
                               {"remote", remote_}});
      ws->refuse(req, admission.status);
      return;
    }
    ws->accept(admission.id, req);
  }

  void write(unsigned status, std::string body, unsigned version, bool keep_alive) {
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

}  // namespace

void SignalServer::State::accept_next() {
  acceptor->async_accept([this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopping) return;
    if (!ec) {
      std::string remote = remote_text(socket);
      if (registry->live.size() >= config.max_connections) {
        log.write("refused", {{"reason", "connection limit"}, {"remote", remote}});
        error_code ignored;
        socket.close(ignored);
      } else if (tls) {
        auto session =
            std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls), std::move(remote));
        session->track(session);
        session->run();
      } else {
        auto session = std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)),
                                                                   std::move(remote));
        session->track(session);
        session->run();
      }
    }
    accept_next();
  });
}

Admission SignalServer::State::admit(const http::request<http::string_body>& req,
                                     const std::shared_ptr<Endpoint>& endpoint, const std::string& remote) {
  if (stopping) return Admission{503, {}, "stopping"};
  if (req.method() != http::verb::get) return Admission{405, {}, "method"};
  auto [path, query_text] = split_target(std::string_view(req.target().data(), req.target().size()));
  auto query = Form::parse(query_text);
  if (!query) return Admission{400, {}, "malformed query"};
  auto bearer = bearer_of(req);
  std::string name = cut_utf8(query->value_or("name", ""), kNameLimit);

  if (path == "/v1/host") {
    HostRequest host;
    host.kind = HostKind::customer;
    host.name = name;
    if (bearer) {
      if (!*bearer || !is_lower_hex64(**bearer)) return Admission{401, {}, "malformed device credential"};
      host.pc_id = pc_id_from_credential(**bearer);
    }
    host.stable = host.pc_id && query->value_or("stable", "") == "1";
    return relay.admit_host(endpoint, host, remote);
  }

  if (path == "/v1/boot-host") {
    if (!bearer || !*bearer || !is_lower_hex64(**bearer)) return Admission{401, {}, "no enrollment credential"};
    std::string pc_id = pc_id_from_credential(**bearer);
    auto enrolled = enrollments.find(pc_id);
    if (enrolled == enrollments.end()) return Admission{401, {}, "not enrolled"};
    HostRequest host;
    host.kind = query->value_or("console", "") == "1" ? HostKind::boot_desktop : HostKind::boot_registration;
    host.name = enrolled->second.empty() ? name : enrolled->second;
    host.pc_id = pc_id;
    return relay.admit_host(endpoint, host, remote);
  }

  constexpr std::string_view join_prefix = "/v1/join/";
  if (path.substr(0, join_prefix.size()) == join_prefix) {
    if (!bearer || !*bearer) return Admission{401, {}, "no login token"};
    auto email = tokens.lookup(**bearer);
    const Account* account = email ? accounts.find(*email) : nullptr;
    if (!account || account->suspended) return Admission{401, {}, "login token not valid"};
    OperatorRequest op;
    op.target = std::string(path.substr(join_prefix.size()));
    op.email = account->email;
    op.account_name = account->name;
    op.password = query->value_or("auth", "") == "password";
    return relay.admit_operator(endpoint, op, remote);
  }
  return Admission{404, {}, "unknown path"};
}

void SignalServer::State::answer_http(http::request<http::string_body>& req, const std::string& remote,
                                      std::function<void(unsigned, std::string)> done) {
  std::string_view path = split_target(std::string_view(req.target().data(), req.target().size())).first;
  bool login_path = path == "/v1/auth/login";
  bool logout_path = path == "/v1/auth/logout";
  bool socket_path = path == "/v1/host" || path == "/v1/boot-host" || path.substr(0, 9) == "/v1/join/";
  if (!login_path && !logout_path) {
    if (socket_path && req.method() == http::verb::get) {
      done(426, json{{"error", "websocket_required"}}.dump());
    } else if (socket_path) {
      done(405, json{{"error", "method"}}.dump());
    } else {
      done(404, json{{"error", "not_found"}}.dump());
    }
    return;
  }
  if (req.method() != http::verb::post) {
    done(405, json{{"error", "method"}}.dump());
    return;
  }
  auto type = req[http::field::content_type];
  std::string content_type(type.data(), std::min<std::size_t>(type.size(), 33));
  for (char& c : content_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (content_type != "application/x-www-form-urlencoded") {
    wipe(req.body());
    done(400, json{{"error", "malformed"}}.dump());
    return;
  }
  if (logout_path) {
    HttpReply reply = login->logout(std::move(req.body()), remote);
    done(reply.status, std::move(reply.body));
    return;
  }
  login->login(std::move(req.body()), remote,
               [done = std::move(done)](HttpReply reply) { done(reply.status, std::move(reply.body)); });
}

void SignalServer::State::shutdown_on_io() {
  if (stopping) return;
  stopping = true;
  error_code ec;
  if (acceptor) acceptor->close(ec);
  relay.shutdown();
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [serial, weak] : registry->live) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) c->stop_gracefully();
  open.clear();
  if (registry->live.empty()) return;
  registry->on_empty = [this] { force_close.cancel(); };
  force_close.expires_after(kForceCloseAfter);
  force_close.async_wait([this](error_code wait_ec) {
    if (wait_ec) return;
    std::vector<std::shared_ptr<Connection>> left;
    for (auto& [serial, weak] : registry->live) {
      if (auto c = weak.lock()) left.push_back(std::move(c));
    }
    for (auto& c : left) c->drop();
  });
}

SignalServer::SignalServer(ServerConfig config) : state_(std::make_unique<State>(std::move(config))) {}

SignalServer::~SignalServer() { stop(); }

void SignalServer::start() {
  State& s = *state_;
  if (s.started) throw std::runtime_error("the server was started already");
  const ServerConfig& c = s.config;
  if (!c.tls && !is_loopback_host(c.listen.host)) {
    throw std::runtime_error("without tls the server listens only on a loopback address (127.0.0.1 or ::1), not " +
                             c.listen.host);
  }
  if (c.tls) {
    s.tls.emplace(ssl::context::tls_server);
    s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    error_code ec;
    s.tls->use_certificate_chain_file(c.tls->cert.string(), ec);
    if (ec) throw std::runtime_error("cannot load the TLS certificate " + c.tls->cert.string() + ": " + ec.message());
    s.tls->use_private_key_file(c.tls->key.string(), ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot load the TLS key " + c.tls->key.string() + ": " + ec.message());
  }

  auto address = net::ip::make_address(c.listen.host);
  tcp::endpoint endpoint(address, c.listen.port);
  s.acceptor.emplace(s.ioc);
  error_code ec;
  s.acceptor->open(endpoint.protocol(), ec);
  if (!ec) s.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor->bind(endpoint, ec);
  if (!ec) s.acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + c.listen.host + ":" + std::to_string(c.listen.port) + ": " +
                                   ec.message());

  if (c.public_origin) {
    try {
      s.origin = parse_public_origin(*c.public_origin).text();
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(e.what());
    }
  } else {
    if (address.is_unspecified()) {
      throw std::runtime_error("public_origin is needed when listening on every address");
    }
    std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    s.origin = parse_public_origin(std::string(c.tls ? "wss" : "ws") + "://" + host + ":" +
                                   std::to_string(s.acceptor->local_endpoint().port()))
                   .text();
  }
  s.login.emplace(s.ioc.get_executor(), s.pool, s.accounts, s.tokens, s.throttle, s.log,
                  login_origin(parse_public_origin(s.origin)), c.max_parallel_logins);

  s.started = true;
  s.log.write("listen", {{"address", c.listen.host + ":" + std::to_string(port())},
                         {"origin", s.origin},
                         {"tls", c.tls ? "1" : "0"},
                         {"accounts", std::to_string(s.accounts.size())},
                         {"enrollments", std::to_string(s.enrollments.size())}});
  s.accept_next();
  s.thread = std::thread([&s] { s.ioc.run(); });
}

void SignalServer::stop() {
  State& s = *state_;
  if (!s.started || s.stopped) return;
  s.stopped = true;
  net::post(s.ioc, [&s] { s.shutdown_on_io(); });
  // Password checks still running post their answers to the loop; let them land first.
  s.pool.join();
  net::post(s.ioc, [&s] { s.work.reset(); });
  s.thread.join();
  s.registry->on_empty = nullptr;
  s.log.write("stopped", {});
}

std::uint16_t SignalServer::port() const {
  error_code ec;
  return state_->acceptor ? state_->acceptor->local_endpoint(ec).port() : 0;
}

std::string SignalServer::public_origin() const { return state_->origin; }

ServerStats SignalServer::stats() {
  State& s = *state_;
  auto take = [&s] {
    ServerStats out;
    out.relay = s.relay.stats();
    out.connections = s.registry->live.size();
    out.tokens = s.tokens.size();
    out.throttled_addresses = s.throttle.tracked();
    out.logins_in_flight = s.login ? s.login->in_flight() : 0;
    return out;
  };
  if (!s.started || s.stopped) return take();
  std::promise<ServerStats> result;
  net::post(s.ioc, [&] { result.set_value(take()); });
  return result.get_future().get();
}

void SignalServer::reload(const ServerConfig& fresh) {
  State& s = *state_;
  auto apply = [&s, accounts = fresh.accounts, enrollments = fresh.enrollments]() mutable {
    // Tokens of accounts that are gone or suspended end with the reload.
    std::vector<std::string> revoked;
    for (const auto& email : s.accounts.emails()) {
      auto still = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.email == email; });
      if (still == accounts.end() || still->suspended) revoked.push_back(email);
    }
    s.accounts.replace(std::move(accounts));
    for (const auto& email : revoked) s.tokens.revoke_account(email);
    s.enrollments.clear();
    for (const auto& e : enrollments) s.enrollments[e.pc_id] = e.name;
    s.log.write("reload", {{"accounts", std::to_string(s.accounts.size())},
                           {"enrollments", std::to_string(s.enrollments.size())},
                           {"revoked", std::to_string(revoked.size())}});
  };
  if (!s.started || s.stopped) {
    apply();
    return;
  }
  std::promise<void> done;
  net::post(s.ioc, [&] {
    apply();
    done.set_value();
  });
  done.get_future().get();
}

}  // namespace qb::signal
