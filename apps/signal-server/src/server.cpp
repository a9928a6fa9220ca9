/*
 * Accepts TCP connections, decides which requests may become hosts or operators, answers login and
 * logout over HTTP, and starts, reloads and stops the service. start() binds the socket, works out
 * the public origin, builds the login handler and then hands the state to one io thread. From then
 * on stats(), reload() and stop() post their work to that thread instead of touching the shared
 * state beside it. Password checks run on a separate pool and return through the io loop, so
 * stop() drains the pool before it lets the loop run out.
 */
#include "server.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <future>
#include <stdexcept>
#include <string_view>

#include "form.h"
#include "identity.h"
#include "origin.h"
#include "server_state.h"

namespace qb::signal {

using nlohmann::json;

namespace {

constexpr auto kForceCloseAfter = std::chrono::seconds(3);
// Counted in bytes, not characters: 256 bytes hold 85 Korean syllables of three bytes each.
constexpr std::size_t kNameLimit = 256;

// Cuts a UTF-8 text to at most `limit` bytes without splitting a character.
std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be cut. While it is a continuation byte (10xxxxxx) the cut
  // would fall inside a character, so it moves back to the lead byte. With limit 256 and a
  // three-byte character at 255 to 257, end goes from 256 to 255 and the whole character is left
  // out.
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
  // Seven is the length of "bearer " with its space. The scheme is compared in lower case, since
  // HTTP auth schemes are case-insensitive, while the token keeps its case.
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
  // The peer may be gone already, and then the socket has no remote endpoint. Using the error code
  // keeps that from throwing inside the accept handler.
  if (ec) return "?";
  std::string addr = ep.address().to_string();
  // Brackets keep the port apart from the colons of an IPv6 address, as in "[::1]:50000".
  if (ep.address().is_v6()) addr = "[" + addr + "]";
  return addr + ":" + std::to_string(ep.port());
}

}  // namespace

// Members are built in the order State declares them, not in the order of this list. The config
// comes first because the later initializers read the member, the parameter having been moved
// from. The relay gets the loop's executor, the ICE issuer and the log, so those must stay
// declared before it.
SignalServer::State::State(ServerConfig c)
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

// Login, logout and unknown paths all become "other", so a path made up by a client is not copied
// into the label.
std::string path_label(const http::request<http::string_body>& req) {
  std::string_view path = split_target(std::string_view(req.target().data(), req.target().size())).first;
  if (path == "/v1/host" || path == "/v1/boot-host") return std::string(path);
  if (path.substr(0, 9) == "/v1/join/") return "/v1/join";
  return "other";
}

void SignalServer::State::accept_next() {
  acceptor->async_accept([this](error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the pending accept with operation_aborted. An accept that had
    // already succeeded can still be waiting in the queue at that moment; the stopping flag
    // catches it, and its socket closes as it goes out of scope.
    if (ec == net::error::operation_aborted || stopping) return;
    if (!ec) {
      std::string remote = remote_text(socket);
      // The registry drops an entry when its connection is destroyed, so a connection that is
      // still closing counts towards the limit.
      if (registry->live.size() >= config.max_connections) {
        log.write("refused", {{"reason", "connection limit"}, {"remote", remote}});
        error_code ignored;
        socket.close(ignored);
      } else if (tls) {
        serve_tls(*this, std::move(socket), std::move(remote));
      } else {
        serve_plain(*this, std::move(socket), std::move(remote));
      }
    }
    accept_next();
  });
}

// Checks run from the general to the specific: server state, method, query, then the credential
// that the path calls for. A refusal made here carries its status and a reason; once the
// credential holds, the relay's answer is returned as it is.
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
    // A customer host may come without a credential and then has no PC ID. A header that is
    // present but malformed is refused, not treated as absent, so a client with a broken
    // credential learns of it.
    if (bearer) {
      if (!*bearer || !is_lower_hex64(**bearer)) return Admission{401, {}, "malformed device credential"};
      host.pc_id = pc_id_from_credential(**bearer);
    }
    // A stable host needs a PC ID to be known by, so "stable=1" without a credential has no
    // effect.
    host.stable = host.pc_id && query->value_or("stable", "") == "1";
    return relay.admit_host(endpoint, host, remote);
  }

  if (path == "/v1/boot-host") {
    // The order matters: the header must exist before its inner optional is read, and that must
    // hold a token before the token is.
    if (!bearer || !*bearer || !is_lower_hex64(**bearer)) return Admission{401, {}, "no enrollment credential"};
    std::string pc_id = pc_id_from_credential(**bearer);
    auto enrolled = enrollments.find(pc_id);
    if (enrolled == enrollments.end()) return Admission{401, {}, "not enrolled"};
    HostRequest host;
    host.kind = query->value_or("console", "") == "1" ? HostKind::boot_desktop : HostKind::boot_registration;
    // A name set in the configuration wins over the one in the query, which serves only when the
    // configured name is empty.
    host.name = enrolled->second.empty() ? name : enrolled->second;
    host.pc_id = pc_id;
    return relay.admit_host(endpoint, host, remote);
  }

  constexpr std::string_view join_prefix = "/v1/join/";
  if (path.substr(0, join_prefix.size()) == join_prefix) {
    if (!bearer || !*bearer) return Admission{401, {}, "no login token"};
    auto email = tokens.lookup(**bearer);
    // The pointer is used only within this call. reload() replaces the accounts on this same
    // thread, so it cannot run between the lookup and the copies below.
    const Account* account = email ? accounts.find(*email) : nullptr;
    if (!account || account->suspended) return Admission{401, {}, "login token not valid"};
    OperatorRequest op;
    // The rest of the path goes to the relay unchanged: "/v1/join/abc" gives "abc", and
    // "/v1/join/" gives an empty target.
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
    // A plain GET on a WebSocket path is the right method without the upgrade, hence 426 (Upgrade
    // Required). Other methods get 405 there.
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
  // 33 is the length of "application/x-www-form-urlencoded". Comparing just that much lets
  // parameters follow, as in "; charset=utf-8".
  std::string content_type(type.data(), std::min<std::size_t>(type.size(), 33));
  for (char& c : content_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (content_type != "application/x-www-form-urlencoded") {
    // A form sent under the wrong content type may still hold a password, so the body is wiped
    // before the refusal goes out.
    wipe(req.body());
    done(400, json{{"error", "malformed"}}.dump());
    return;
  }
  if (logout_path) {
    HttpReply reply = login->logout(std::move(req.body()), remote);
    done(reply.status, std::move(reply.body));
    return;
  }
  // The answer may come after this function has returned, so `done` moves into the callback.
  login->login(std::move(req.body()), remote,
               [done = std::move(done)](HttpReply reply) { done(reply.status, std::move(reply.body)); });
}

void SignalServer::State::shutdown_on_io() {
  if (stopping) return;
  stopping = true;
  error_code ec;
  if (acceptor) acceptor->close(ec);
  relay.shutdown();
  // Strong references are gathered before anything is stopped. A connection erases itself from the
  // registry when it is destroyed, and doing that inside the loop over `live` would invalidate the
  // iterator.
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [serial, weak] : registry->live) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) c->stop_gracefully();
  open.clear();
  if (registry->live.empty()) return;
  // The last connection to go cancels the timer. Its pending wait would otherwise keep the io
  // loop, and the caller joined to it, busy for the full three seconds.
  registry->on_empty = [this] { force_close.cancel(); };
  force_close.expires_after(kForceCloseAfter);
  force_close.async_wait([this](error_code wait_ec) {
    // An error here means the wait was cancelled because the registry ran empty, so nothing is
    // left to drop.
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
  // `started` stays true after stop(), so a stopped server cannot be started again. A start that
  // threw before setting it may be repeated.
  if (s.started) throw std::runtime_error("the server was started already");
  const ServerConfig& c = s.config;
  if (!c.tls && !is_loopback_host(c.listen.host)) {
    throw std::runtime_error("without tls the server listens only on a loopback address (127.0.0.1 or ::1), not " +
                             c.listen.host);
  }
  if (c.tls) {
    s.tls.emplace(ssl::context::tls_server);
    // With these versions switched off, a handshake needs TLS 1.2 or later.
    s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    error_code ec;
    s.tls->use_certificate_chain_file(c.tls->cert.string(), ec);
    if (ec) throw std::runtime_error("cannot load the TLS certificate " + c.tls->cert.string() + ": " + ec.message());
    s.tls->use_private_key_file(c.tls->key.string(), ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot load the TLS key " + c.tls->key.string() + ": " + ec.message());
  }

  // make_address reads numeric addresses and looks up no names. A text such as "localhost" throws
  // boost::system::system_error, which is a std::runtime_error.
  auto address = net::ip::make_address(c.listen.host);
  tcp::endpoint endpoint(address, c.listen.port);
  s.acceptor.emplace(s.ioc);
  error_code ec;
  s.acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so `ec` keeps the first failure for the
  // message. reuse_address must be set before bind to have an effect on it.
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
  // Built here and not in the constructor because it needs the origin, which may depend on the
  // port just bound.
  s.login.emplace(s.ioc.get_executor(), s.pool, s.accounts, s.tokens, s.throttle, s.log,
                  login_origin(parse_public_origin(s.origin)), c.max_parallel_logins);

  s.started = true;
  s.log.write("listen", {{"address", c.listen.host + ":" + std::to_string(port())},
                         {"origin", s.origin},
                         {"tls", c.tls ? "1" : "0"},
                         {"accounts", std::to_string(s.accounts.size())},
                         {"enrollments", std::to_string(s.enrollments.size())}});
  // The first accept is queued before the thread exists, so nothing else can touch the state yet.
  // After the next line it belongs to the io thread.
  s.accept_next();
  s.thread = std::thread([&s] { s.ioc.run(); });
}

// Must not be called from the io thread, which would then wait to join itself. `started` and
// `stopped` are plain bools, so calls to start, stop, stats and reload from different threads need
// ordering by the caller.
void SignalServer::stop() {
  State& s = *state_;
  if (!s.started || s.stopped) return;
  s.stopped = true;
  net::post(s.ioc, [&s] { s.shutdown_on_io(); });
  // Password checks still running post their answers to the loop; let them land first.
  s.pool.join();
  // The work guard has kept run() from returning while the loop was idle. Once it is gone, run()
  // ends when the last connection and timer have finished.
  net::post(s.ioc, [&s] { s.work.reset(); });
  s.thread.join();
  // The callback holds a pointer to this State, while the registry is shared with the connections.
  // Clearing it keeps a connection destroyed later from reaching the timer.
  s.registry->on_empty = nullptr;
  s.log.write("stopped", {});
}

// Gives 0 before start(), and also once the acceptor is closed, because local_endpoint then
// returns a default endpoint.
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
  // With no io thread running, a posted task would never be run and the wait below would not end,
  // so the values are read directly.
  if (!s.started || s.stopped) return take();
  std::promise<ServerStats> result;
  // Capturing locals by reference works because the caller blocks until the value is set. For the
  // same reason a call from the io thread would deadlock.
  net::post(s.ioc, [&] { result.set_value(take()); });
  return result.get_future().get();
}

void SignalServer::reload(const ServerConfig& fresh) {
  State& s = *state_;
  // The lambda owns copies of both lists, and is mutable so that the accounts can be moved into
  // the book.
  auto apply = [&s, accounts = fresh.accounts, enrollments = fresh.enrollments]() mutable {
    // Tokens of accounts that are gone or suspended end with the reload.
    std::vector<std::string> revoked;
    // The old addresses must be compared before replace() below, which discards them and empties
    // the new list by moving it.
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
