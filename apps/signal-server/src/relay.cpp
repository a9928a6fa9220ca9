/*
 * Pairs operators with hosts and passes JSON messages between them. Admission puts a connection
 * into the peer table under a fresh id; later messages enter through one dispatcher, which checks
 * the sender's role and calls a handler that usually writes to the other side. Peers refer to each
 * other by id, never by pointer, and the code and PC ID tables hold host ids too, so a removal has
 * to clear each table that names the peer. Operators start as pending under an approval timer and
 * may exchange signals only once approved. Peers are taken out of the tables before their
 * endpoints are closed, so a later disconnect report for them finds nothing to do.
 */
#include "relay.h"

#include <algorithm>

#include "texts.h"

namespace qb::signal {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The pointer refers into the message itself, so it is valid only while that JSON value lives. A
// missing field and one of another type both give null.
const std::string* text_field(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool flag_field(const json& m, const char* key) {
  auto it = m.find(key);
  return it != m.end() && it->is_boolean() && it->get<bool>();
}

std::string_view kind_name(HostKind kind) {
  switch (kind) {
    case HostKind::customer: return "host";
    case HostKind::boot_desktop: return "boot-desktop";
    case HostKind::boot_registration: return "boot-registration";
  }
  return "host";
}

// The operator-facing text for a host's rejection reason.
const char* reject_text(const std::string* reason) {
  // An unknown reason gets the general text here, although on_reject still passes the host's own
  // reason on as the error code.
  if (reason && *reason == "declined") return texts::declined;
  if (reason && *reason == "media-timeout") return texts::media_timeout;
  return texts::rejected;
}

}  // namespace

// The counter is held by reference and must outlive the timer, since the destructor writes to it.
Relay::CountedTimer::CountedTimer(boost::asio::any_io_executor ex, std::size_t& counter)
    : timer(std::move(ex)), counter(counter) {
  ++counter;
}

Relay::CountedTimer::~CountedTimer() { --counter; }

// The ICE issuer and the event log are kept as references and must outlive the relay; the settings
// are a copy.
Relay::Relay(boost::asio::any_io_executor executor, RelaySettings settings, const IceIssuer& ice, EventLog& log)
    : executor_(std::move(executor)), settings_(settings), ice_(ice), log_(log) {}

Relay::~Relay() = default;

// The pointer stays good while other peers are added, because unordered_map doesn't move its
// elements, but it dangles once this peer is erased.
Relay::Peer* Relay::find(const std::string& id) {
  auto it = peers_.find(id);
  return it == peers_.end() ? nullptr : &it->second;
}

std::string Relay::display_name(const Peer& host) const {
  return host.name.empty() ? std::string(texts::default_host_name) : host.name;
}

void Relay::send(Peer& to, const json& message) {
  // With the replace handler, invalid UTF-8 from a client becomes a replacement character; the
  // default handler would throw out of the relay.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > settings_.max_message_bytes) {
    // The receiving client would refuse it and drop its connection.
    log_.write("drop-oversize", {{"to", to.id}, {"type", message.value("type", "")}});
    return;
  }
  to.endpoint->send(std::move(text));
}

// Finds a code but doesn't record it; the caller must enter it in codes_. A code held by a live
// host leads to another draw, and after 64 failed draws the result is empty. Codes of stable hosts
// have no expiry, so they are never reclaimed here.
std::optional<std::string> Relay::allocate_code() {
  auto now = Clock::now();
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string code = random_access_code();
    auto it = codes_.find(code);
    if (it == codes_.end()) return code;
    Peer* owner = find(it->second);
    if (owner && owner->code_expires && *owner->code_expires <= now) {
      // An expired code may be handed out again; its old owner no longer holds it.
      owner->code.clear();
      codes_.erase(it);
      return code;
    }
  }
  return std::nullopt;
}

void Relay::retire_code(Peer& host) {
  if (host.code.empty()) return;
  auto it = codes_.find(host.code);
  // The entry is erased only if it still names this host, so a code that has passed to another
  // host survives.
  if (it != codes_.end() && it->second == host.id) codes_.erase(it);
  host.code.clear();
  host.code_expires.reset();
}

void Relay::unregister_host_ids(Peer& host) {
  if (!host.pc_id) return;
  for (auto* table : {&stable_by_pc_, &boot_by_pc_}) {
    auto it = table->find(*host.pc_id);
    // A customer may carry a PC ID without being registered under it, and tray and boot hosts can
    // share one. Comparing the id keeps this host from removing another's entry.
    if (it != table->end() && it->second == host.id) table->erase(it);
  }
}

Admission Relay::admit_host(std::shared_ptr<Endpoint> endpoint, const HostRequest& request, std::string_view remote) {
  bool boot = request.kind != HostKind::customer;
  // Boot hosts register whenever they have a PC ID, customers only when they ask to be stable.
  bool registers = request.pc_id && (boot || request.stable);
  if (registers) {
    // Separate tables let a stable customer and a boot host hold the same PC ID together; only a
    // host of the same group is replaced.
    auto& table = boot ? boot_by_pc_ : stable_by_pc_;
    auto it = table.find(*request.pc_id);
    if (it != table.end()) {
      // Copied because remove_host erases the table entry that the iterator points to.
      std::string old = it->second;
      log_.write("host-replaced", {{"id", old}, {"pc", *request.pc_id}});
      remove_host(old, true, std::uint16_t{1000});
    }
  }

  std::optional<std::string> code;
  // A boot registration gets no code and can be reached only by its PC ID.
  if (request.kind != HostKind::boot_registration) {
    code = allocate_code();
    // Refused before the new peer is created, so there is no half-registered host to undo.
    if (!code) return Admission{503, {}, "no free access code"};
  }

  std::string id = ids_.next();
  Peer& host = peers_[id];
  host.id = id;
  host.is_host = true;
  host.endpoint = std::move(endpoint);
  host.remote = std::string(remote);
  host.kind = request.kind;
  host.name = request.name;
  host.pc_id = request.pc_id;
  host.stable = request.kind == HostKind::customer && registers;
  ++hosts_;
  if (registers) (boot ? boot_by_pc_ : stable_by_pc_)[*request.pc_id] = id;
  if (code) {
    host.code = *code;
    codes_[*code] = id;
    // A stable host's code stays valid for as long as the host is connected.
    if (!host.stable) host.code_expires = Clock::now() + settings_.invite;
  }

  json joined{{"type", "joined"}, {"id", id}, {"role", "host"}};
  if (code) {
    joined["code"] = *code;
    joined["inviteMs"] = settings_.invite.count();
  }
  if (request.kind == HostKind::customer) {
    joined["stable"] = host.stable;
    joined["heartbeat"] = true;
  }
  send(host, joined);
  log_.write("connect", {{"role", kind_name(request.kind)},
                         {"id", id},
                         {"pc", host.pc_id.value_or("-")},
                         {"stable", host.stable ? "1" : "0"},
                         {"remote", host.remote}});
  return Admission{101, id, {}};
}

// Resolves a target to a host that can still take operators. An expired code is treated as unknown
// even though its entry may remain in codes_ until it is reclaimed or retired.
Relay::Peer* Relay::host_for_target(const std::string& target) {
  if (is_access_code(target)) {
    auto it = codes_.find(target);
    if (it == codes_.end()) return nullptr;
    Peer* host = find(it->second);
    if (!host || host->ended) return nullptr;
    if (host->code_expires && *host->code_expires <= Clock::now()) return nullptr;
    return host;
  }
  if (is_pc_id(target)) {
    // A signed-in tray host serves the PC before its installed host's boot registration.
    for (auto* table : {&stable_by_pc_, &boot_by_pc_}) {
      auto it = table->find(target);
      if (it == table->end()) continue;
      Peer* host = find(it->second);
      if (host && !host->ended) return host;
    }
  }
  return nullptr;
}

// Counts from the host's own list, so its cost grows with that host's operators and not with the
// whole relay.
std::size_t Relay::count_operators(const Peer& host, OperatorState state) const {
  std::size_t n = 0;
  for (const auto& id : host.operators) {
    auto it = peers_.find(id);
    if (it != peers_.end() && it->second.state == state) ++n;
  }
  return n;
}

Admission Relay::admit_operator(std::shared_ptr<Endpoint> endpoint, const OperatorRequest& request,
                                std::string_view remote) {
  Peer* host = host_for_target(request.target);
  if (!host) return Admission{403, {}, "unknown or expired target"};
  // This limit is tested again in on_approve, because several operators can be admitted while
  // there is room: with a limit of 3 and 2 approved, more than one may be pending for the last
  // place.
  if (count_operators(*host, OperatorState::approved) >= settings_.max_operators) {
    return Admission{403, {}, "operator limit reached"};
  }
  if (count_operators(*host, OperatorState::pending) >= settings_.max_pending) {
    return Admission{403, {}, "too many pending requests"};
  }
  std::string host_id = host->id;
  std::string id = ids_.next();
  Peer& op = peers_[id];
  host = find(host_id);
  op.id = id;
  op.endpoint = std::move(endpoint);
  op.remote = std::string(remote);
  op.host = host_id;
  op.email = request.email;
  op.state = OperatorState::pending;
  // The timer belongs to the peer, so detaching or approving the operator destroys it and cancels
  // the wait.
  op.approval = std::make_unique<CountedTimer>(executor_, timers_);
  op.approval->timer.expires_after(settings_.approval);
  // The handler captures the id and not the peer, which may be gone by the time it runs.
  op.approval->timer.async_wait([this, id](const boost::system::error_code& ec) {
    if (ec) return;  // cancelled: the relay may be going away, so touch nothing
    approval_expired(id);
  });
  host->operators.push_back(id);

  // The operator gets its own id before the host hears of it, so "joined" precedes whatever the
  // host sends in reply.
  send(op, json{{"type", "joined"}, {"id", id}, {"role", "operator"},
                {"approvalMs", settings_.approval.count()}, {"heartbeat", true}});
  send(*host, json{{"type", "request"}, {"id", id}, {"name", request.account_name},
                   {"password", request.password}, {"approvalMs", settings_.approval.count()}});
  // An access code is logged only as the word "code"; a PC ID is logged as it is.
  log_.write("connect", {{"role", "operator"},
                         {"id", id},
                         {"host", host_id},
                         {"email", request.email},
                         {"target", is_pc_id(request.target) ? request.target : std::string("code")},
                         {"remote", op.remote}});
  return Admission{101, id, {}};
}

// The id must belong to a present peer, as the lookup isn't checked. It is taken by value because
// callers pass the peer's own id field, which the move below would empty.
Relay::Peer Relay::detach_operator(std::string id) {
  auto it = peers_.find(id);
  Peer op = std::move(it->second);
  peers_.erase(it);
  // Destroying the timer cancels its wait and lowers timers_, even if the caller keeps the
  // returned peer for a while.
  op.approval.reset();
  if (Peer* host = find(op.host)) {
    auto& list = host->operators;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  }
  return op;
}

// The operator is detached first and the error goes out through the returned copy, whose endpoint
// is still alive. As the id is then unknown, its later disconnect sends no "left" to the host.
void Relay::refuse_operator(std::string id, const std::string& code, const std::string& text) {
  Peer op = detach_operator(id);
  send(op, json{{"type", "error"}, {"code", code}, {"message", text}});
  op.endpoint->close(1000);
  log_.write("operator-closed", {{"id", id}, {"host", op.host}, {"reason", code}});
}

// An unknown id or an operator's id is ignored. Pass no close code when the host's connection is
// already gone.
void Relay::remove_host(std::string id, bool interrupt, std::optional<std::uint16_t> close_host) {
  auto it = peers_.find(id);
  if (it == peers_.end() || !it->second.is_host) return;
  Peer& host = it->second;
  retire_code(host);
  unregister_host_ids(host);
  // A copy is needed because each detach_operator call edits host.operators.
  std::vector<std::string> operators = host.operators;
  for (const auto& op_id : operators) {
    Peer op = detach_operator(op_id);
    if (interrupt) send(op, json{{"type", "interrupted"}});
    op.endpoint->close(interrupt ? 1001 : 1000);
  }
  it = peers_.find(id);
  // The endpoint is taken out before the erase so that it can be closed once the tables no longer
  // mention the host.
  std::shared_ptr<Endpoint> endpoint = std::move(it->second.endpoint);
  peers_.erase(it);
  --hosts_;
  if (close_host) endpoint->close(*close_host);
}

void Relay::approval_expired(std::string id) {
  Peer* op = find(id);
  // The timer may have fired just before an approval cancelled it, so the state is checked again;
  // an operator that is waiting or approved is left alone.
  if (!op || op->is_host || op->state != OperatorState::pending) return;
  Peer detached = detach_operator(id);
  json expired{{"type", "approval-expired"}, {"id", id}};
  if (Peer* host = find(detached.host)) send(*host, expired);
  send(detached, expired);
  detached.endpoint->close(1000);
  log_.write("approval-expired", {{"id", id}, {"host", detached.host}});
}

// Comparing the operator's host with the sender stops a host from acting on another host's
// operators, even if it knows their ids.
Relay::Peer* Relay::addressed_operator(Peer& host, const json& m) {
  const std::string* to = text_field(m, "to");
  if (!to) return nullptr;
  Peer* op = find(*to);
  if (!op || op->is_host || op->host != host.id) return nullptr;
  return op;
}

void Relay::deliver(const std::string& from, const json& message) {
  enum class Who { host, op, any };
  struct Route {
    Who who;
    Handler handler;
  };
  // Each message type is bound to the role allowed to send it. The keys are views of string
  // literals, so they stay valid for the life of the static table.
  static const std::unordered_map<std::string_view, Route> routes = {
      {"approve", {Who::host, &Relay::on_approve}},
      {"reject", {Who::host, &Relay::on_reject}},
      {"challenge", {Who::host, &Relay::on_challenge}},
      {"proof", {Who::op, &Relay::on_proof}},
      {"auth-failed", {Who::host, &Relay::on_auth_failed}},
      {"boot-authenticated", {Who::host, &Relay::on_boot_authenticated}},
      {"grant", {Who::host, &Relay::on_grant}},
      {"renew-invite", {Who::host, &Relay::on_renew_invite}},
      {"signal", {Who::any, &Relay::on_signal}},
      {"ice", {Who::any, &Relay::on_ice}},
      {"heartbeat", {Who::any, &Relay::on_heartbeat}},
      {"session-check", {Who::any, &Relay::on_session_check}},
      {"recovery-enabled", {Who::host, &Relay::on_recovery_enabled}},
      {"end", {Who::host, &Relay::on_end}},
  };
  Peer* sender = find(from);
  // Messages from removed peers, values that aren't objects, unknown types and senders of the
  // wrong role are dropped without an answer.
  if (!sender || !message.is_object()) return;
  const std::string* type = text_field(message, "type");
  if (!type) return;
  auto route = routes.find(*type);
  if (route == routes.end()) return;
  Who who = route->second.who;
  if ((who == Who::host && !sender->is_host) || (who == Who::op && sender->is_host)) return;
  (this->*route->second.handler)(*sender, message);
}

// Accepts an operator that is pending or waiting; repeating an approval does nothing. Each side is
// sent "ready" with the other's id.
void Relay::on_approve(Peer& host, const json& m) {
  Peer* op = addressed_operator(host, m);
  if (!op || op->state == OperatorState::approved) return;
  if (count_operators(host, OperatorState::approved) >= settings_.max_operators) {
    // The limit holds even against a host that miscounts.
    refuse_operator(op->id, "rejected", texts::rejected);
    return;
  }
  op->state = OperatorState::approved;
  // Without this the approval wait would go on running and be counted in the timer statistics.
  op->approval.reset();
  send(host, json{{"type", "ready"}, {"id", op->id}});
  json ready{{"type", "ready"}, {"id", host.id}, {"console", host.kind == HostKind::boot_desktop},
             {"name", display_name(host)}};
  if (host.pc_id) ready["device"] = *host.pc_id;
  send(*op, ready);
  log_.write("approved", {{"id", op->id}, {"host", host.id}});
}

// There is no state check, so a host can also use this to remove an operator it has already
// approved. A missing reason becomes "rejected".
void Relay::on_reject(Peer& host, const json& m) {
  Peer* op = addressed_operator(host, m);
  if (!op) return;
  const std::string* reason = text_field(m, "reason");
  refuse_operator(op->id, reason ? *reason : std::string("rejected"), reject_text(reason));
}

// Nonce and salt are passed on as they came, with the host's id added; the relay keeps neither.
void Relay::on_challenge(Peer& host, const json& m) {
  Peer* op = addressed_operator(host, m);
  const std::string* nonce = text_field(m, "nonce");
  const std::string* salt = text_field(m, "salt");
  if (!op || !nonce || !salt) return;
  send(*op, json{{"type", "challenge"}, {"id", host.id}, {"nonce", *nonce}, {"salt", *salt}});
}

// The proof goes to the host the operator joined, so a "to" field in the message has no effect.
void Relay::on_proof(Peer& op, const json& m) {
  const std::string* proof = text_field(m, "proof");
  Peer* host = find(op.host);
  if (!proof || !host) return;
  send(*host, json{{"type", "proof"}, {"id", op.id}, {"proof", *proof}});
}

void Relay::on_auth_failed(Peer& host, const json& m) {
  Peer* op = addressed_operator(host, m);
  if (!op) return;
  refuse_operator(op->id, "auth-failed", texts::auth_failed);
}

void Relay::on_boot_authenticated(Peer& host, const json& m) {
  Peer* op = addressed_operator(host, m);
  // Only a host with a PC ID can tell the operator which device is waiting.
  if (!op || !host.pc_id || op->state == OperatorState::approved) return;
  // Waiting ends the approval time limit: with its timer gone the operator no longer expires, and
  // it also stops counting as pending. The host can still approve or reject it.
  op->state = OperatorState::waiting;
  op->approval.reset();
  json waiting{{"type", "host-waiting"}, {"device", *host.pc_id}, {"name", display_name(host)}};
  if (flag_field(m, "providerUnavailable")) waiting["providerUnavailable"] = true;
  send(*op, waiting);
  log_.write("host-waiting", {{"id", op->id}, {"host", host.id}});
}

// A string in "to" names the new holder, who must be approved; an explicit null means no holder. A
// missing field or another type is ignored, so leaving it out doesn't clear control.
void Relay::on_grant(Peer& host, const json& m) {
  auto to = m.find("to");
  if (to == m.end()) return;
  json holder = nullptr;
  if (to->is_string()) {
    Peer* op = addressed_operator(host, m);
    if (!op || op->state != OperatorState::approved) return;
    holder = op->id;
  } else if (!to->is_null()) {
    return;
  }
  json control{{"type", "control"}, {"id", holder}};
  // The change goes to all of the host's operators, not just the one named.
  for (const auto& op_id : host.operators) {
    if (Peer* op = find(op_id)) send(*op, control);
  }
}

void Relay::on_renew_invite(Peer& host, const json&) {
  auto now = Clock::now();
  // The interval runs from the last successful renewal. With 10000 ms, a renewal at 0 s blocks one
  // at 4 s and allows one at 10 s; the first is never too soon.
  bool too_soon = host.last_renew && now - *host.last_renew < settings_.renew_interval;
  std::optional<std::string> code;
  if (host.kind == HostKind::customer && !host.ended && !too_soon) code = allocate_code();
  if (!code) {
    send(host, json{{"type", "renew-unavailable"}});
    return;
  }
  // The old code is given up only after a new one was found, so a refused renewal leaves the
  // current code as it was.
  retire_code(host);
  host.code = *code;
  codes_[*code] = host.id;
  if (!host.stable) host.code_expires = now + settings_.invite;
  host.last_renew = now;
  send(host, json{{"type", "invite"}, {"code", *code}, {"inviteMs", settings_.invite.count()}});
  log_.write("invite-renewed", {{"id", host.id}});
}

// Passes a description between a host and one of its approved operators. The outgoing message is
// built anew: "from" is the relay's own id for the sender, and fields other than the description
// and the retry flag are not carried over.
void Relay::on_signal(Peer& sender, const json& m) {
  const std::string* to = text_field(m, "to");
  auto description = m.find("description");
  if (!to || description == m.end() || !description->is_object()) return;
  Peer* target = nullptr;
  if (sender.is_host) {
    Peer* op = addressed_operator(sender, m);
    if (op && op->state == OperatorState::approved) target = op;
  } else if (sender.state == OperatorState::approved && *to == sender.host) {
    target = find(sender.host);
  }
  if (!target) return;
  json out{{"type", "signal"}, {"from", sender.id}, {"description", *description}};
  if (flag_field(m, "relayRetry")) out["relayRetry"] = true;
  send(*target, out);
}

void Relay::on_ice(Peer& sender, const json&) { send(sender, ice_.answer(sender.id)); }

// Echoes the number to its sender. Negative, fractional or missing values get no reply.
void Relay::on_heartbeat(Peer& sender, const json& m) {
  auto n = m.find("n");
  if (n == m.end() || !n->is_number_unsigned()) return;
  send(sender, json{{"type", "heartbeat"}, {"n", *n}});
}

void Relay::on_session_check(Peer& sender, const json&) { send(sender, json{{"type", "console-alive"}}); }

void Relay::on_recovery_enabled(Peer& host, const json&) {
  // Repeats are ignored, so the event is logged once per host.
  if (host.recovery_enabled) return;
  host.recovery_enabled = true;
  log_.write("recovery-enabled", {{"id", host.id}});
}

// The host stays connected and in peers_, but its codes and PC IDs are released and it can't be
// found as a target. The flag also makes its later disconnect count as a normal end, not an
// interruption.
void Relay::on_end(Peer& host, const json&) {
  host.ended = true;
  retire_code(host);
  unregister_host_ids(host);
  // The copy keeps the loop valid while detaching shrinks the original, and still has the full
  // count for the log.
  std::vector<std::string> operators = host.operators;
  for (const auto& op_id : operators) detach_operator(op_id).endpoint->close(1000);
  log_.write("end", {{"id", host.id}, {"operators", std::to_string(operators.size())}});
}

void Relay::disconnected(const std::string& id) {
  Peer* peer = find(id);
  if (!peer) return;
  if (peer->is_host) {
    // Read before remove_host destroys the peer. A host that drops without "end" has its operators
    // interrupted with 1001.
    bool ended = peer->ended;
    remove_host(id, !ended, std::nullopt);
    log_.write("disconnect", {{"role", "host"}, {"id", id}});
    return;
  }
  Peer op = detach_operator(id);
  // The host may already be gone, in which case nobody needs telling.
  if (Peer* host = find(op.host)) send(*host, json{{"type", "left"}, {"id", id}});
  log_.write("disconnect", {{"role", "operator"}, {"id", id}, {"host", op.host}});
}

void Relay::shutdown() {
  std::size_t n = peers_.size();
  std::vector<std::shared_ptr<Endpoint>> endpoints;
  endpoints.reserve(n);
  // Endpoints are moved out so that the tables are empty before the first close. Clearing peers_
  // also destroys the approval timers, which brings timers_ down by itself, while hosts_ has to be
  // reset by hand.
  for (auto& [id, peer] : peers_) endpoints.push_back(std::move(peer.endpoint));
  peers_.clear();
  codes_.clear();
  stable_by_pc_.clear();
  boot_by_pc_.clear();
  hosts_ = 0;
  for (auto& endpoint : endpoints) endpoint->close(1001);
  log_.write("relay-shutdown", {{"connections", std::to_string(n)}});
}

RelayStats Relay::stats() const {
  RelayStats s;
  s.peers = peers_.size();
  s.hosts = hosts_;
  // Each peer is either a host or an operator, so the difference is exact as long as hosts_
  // changes with each host added or removed.
  s.operators = peers_.size() - hosts_;
  // Includes expired codes that haven't been reclaimed or retired yet.
  s.codes = codes_.size();
  s.stable_ids = stable_by_pc_.size();
  s.boot_ids = boot_by_pc_.size();
  s.timers = timers_;
  return s;
}

}  // namespace qb::signal
