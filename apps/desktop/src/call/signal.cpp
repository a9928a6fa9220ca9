/*
 * Carries out one message from the signaling server at a time: run_session_signal picks a handler
 * by type and role, then usually runs connect_ready_peers, which builds the missing peer
 * connections. A participant becomes connectable once it is ready and ICE servers are known; the
 * operator also needs the host's offer, which on_signal parks in pending_offer. These may arrive
 * in different orders, so the connection step is tried again after each message whose handler does
 * not decline it. Failing ICE requests are retried with growing delays, while the host may already
 * connect with an empty server list and rebuild later over the relay.
 */
#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "base/json_message.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kApprovalWaitCapMs = 90000;
constexpr std::uint64_t kInviteLifetimeCapMs = 600000;
constexpr std::string_view kDefaultHostName = "고객 PC";
constexpr std::string_view kMissingPcId = "고정 ID 미제공";

// A present value is limited to `cap`; the fallback is used as given. With the 90000 cap, 120000
// becomes 90000 and 30000 stays 30000.
std::chrono::milliseconds capped(std::optional<std::uint64_t> ms, std::uint64_t cap, std::uint64_t fallback) {
  return std::chrono::milliseconds(ms ? std::min(*ms, cap) : fallback);
}

// The installed host's tray session hosts only once the server confirms a host registration
// with an issued code; from then on the host service stands aside.
void check_tray_session(Session& s, const nlohmann::json& m) {
  // Only a host session that is no console host, has a password verifier and has a callback to
  // announce the start goes through this check; other sessions join without it.
  if (!s.is_host || s.console_host || !s.access.verifier || !s.mark_desktop_started) return;
  const bool confirmed = message_text(m, "role") == "host" && !message_text(m, "id").empty() &&
                         is_access_code(m.contains("code") && m["code"].is_string()
                                            ? std::optional<std::string_view>(m["code"].get_ref<const std::string&>())
                                            : std::nullopt);
  if (!confirmed) throw Error("서버에서 호스트 등록을 확인하지 못했습니다.");
  s.mark_desktop_started();
}

void on_joined(Session& s, const nlohmann::json& m) {
  // Runs before anything from the message is stored, so a registration that fails the check throws
  // with the old address and code still in place.
  check_tray_session(s, m);
  const std::string id = message_text(m, "id");
  // The own request's expiry belongs to the id it was given for.
  if (id != s.address) s.approval_deadline.reset();
  s.address = id;
  const auto now = s.now();
  // An operator's repeated join under the same id without "approvalMs" keeps the deadline already
  // running, since only a changed id cleared it above.
  if (!s.is_host) {
    if (auto ms = message_count(m, "approvalMs")) s.approval_deadline = now + capped(ms, kApprovalWaitCapMs, 0);
  }
  if (s.is_host && !s.console_host) {
    s.stable = message_flag(m, "stable");
    // A missing lifetime counts as the full ten minutes here, and a longer one is cut to that.
    if (!s.stable) s.invite_expiry = now + capped(message_count(m, "inviteMs"), kInviteLifetimeCapMs, kInviteLifetimeCapMs);
  } else {
    s.stable = false;
  }
  s.access_code = message_text(m, "code");
  print_line(s, "SESSION " + s.access_code + " " + id);
}

void on_invite(Session& s, const nlohmann::json& m) {
  if (s.console_host) return;
  auto code = as_access_code(m.contains("code") && m["code"].is_string()
                                 ? std::optional<std::string_view>(m["code"].get_ref<const std::string&>())
                                 : std::nullopt);
  if (!code) return;
  s.access_code = *code;
  s.invite_expiry = s.now() + capped(message_count(m, "inviteMs"), kInviteLifetimeCapMs, 0);
  // A stable code has no expiry, so the one just computed is taken back and the snapshot shows no
  // countdown.
  if (s.stable) s.invite_expiry.reset();
  s.renew_sent.reset();
  s.status = "새 코드가 발급됐습니다. 기존 연결은 유지됩니다.";
  print_line(s, "INVITE " + *code);
}

// Returns false when the message is done without the peer-connection step.
bool on_request(Session& s, const std::string& id, const nlohmann::json& m) {
  const bool password = message_flag(m, "password");
  // The console host takes password requests only; others are rejected before any participant
  // record is made.
  if (s.console_host && !password) {
    queue_signal(s, msg::reject(id));
    return false;
  }
  std::string name = sanitize_peer_name(message_text(m, "name"));
  // A password request gets a challenge instead of a question to the customer. The connection step
  // is skipped, as the peer still has to answer with a "proof" message.
  if (password) {
    issue_challenge(s, id, std::move(name));
    return false;
  }
  // Creates the record on the first request; a repeated request from the same id overwrites its
  // name and, when a wait is given, its deadline.
  Participant& peer = s.participants[id];
  if (auto ms = message_count(m, "approvalMs")) peer.request_deadline = s.now() + capped(ms, kApprovalWaitCapMs, 0);
  peer.request_name = name;
  print_line(s, "REQUEST " + id + " " + name);
  if (!s.window_session && !s.fixture) {
    // The customer answers in a message box on a thread of its own; the answer comes back as an
    // "approve" or "reject" command, so heartbeats, ticks and other messages go on meanwhile.
    revoke_control(s);
    ask_customer_in_background(s, name + " 님에게 화면 공유와 탐색기 파일 복사를 허용할까요?", "approve " + id,
                               "reject " + id);
  }
  return true;
}

void on_ready(Session& s, const std::string& id, const nlohmann::json& m) {
  Participant* known = find_participant(s, id);
  // The host accepts "ready" only for a peer that already has an approved name, so the server's
  // message alone cannot admit an unknown id. The operator has no such record to check and creates
  // one below.
  if (s.is_host && (known == nullptr || !known->approved_name)) return;
  if (!s.is_host) {
    s.remote_console = message_flag(m, "console");
    const std::string device = message_text(m, "device");
    PeerInfo info;
    info.device = is_fixed_pc_id(device) ? device : std::string(kMissingPcId);
    info.name = sanitize_peer_name(message_text(m, "name", kDefaultHostName));
    s.peer_info = std::move(info);
  }
  s.approval_deadline.reset();
  Participant& peer = known != nullptr ? *known : s.participants[id];
  // Only the first "ready" starts the wait for media; a repeated one finds the flag set and leaves
  // the running wait alone. Console sessions do not start it.
  const bool inserted = !std::exchange(peer.ready, true);
  if (inserted && !s.console_host && !s.remote_console) peer.awaiting_media = s.now();
  print_line(s, "READY " + id);
  request_ice_servers(s);
}

Task<> on_signal(Session& s, const nlohmann::json& m) {
  const std::string from = message_text(m, "from");
  Participant* peer = find_participant(s, from);
  // Descriptions count only for a known, ready participant. Past this point the roles split: the
  // host takes answers to its offers, the operator takes offers.
  if (peer == nullptr || !peer->ready) co_return;
  const nlohmann::json description = m.contains("description") ? m["description"] : nlohmann::json();
  const std::string kind = message_text(description, "type");
  if (s.is_host) {
    if (kind != "answer" || !peer->link) co_return;
    // The error is kept in a variable because C++ does not allow co_await inside a catch block,
    // and removing the participant has to be awaited.
    std::optional<Error> failure;
    try {
      peer->link->connection->set_remote_description(description.dump());
    } catch (const Error& e) {
      failure = e;
    }
    if (!failure) peer->link->reoffer_sent.reset();
    if (failure) {
      // Only this operator is lost; the session goes on.
      print_error(s, "상담원 연결 실패: " + failure->message());
      queue_signal(s, msg::reject(from));
      co_await remove_participant(s, from);
    }
    co_return;
  }
  if (kind != "offer") co_return;
  if (message_flag(m, "relayRetry") && peer->link && !peer->link->negotiation) {
    // The host rebuilt its side (over the relay, or after a re-offer that got no answer): an old
    // connection that is not connected cannot take the new connection's offer, so it goes.
    if (peer->link->connection->state() != rtc::PeerState::connected) {
      remove_peer(s, from);
    }
  }
  if (peer->link) {
    // A re-offer (an ICE restart) on the existing connection is answered here and now.
    rtc::PeerConnectionPtr connection = peer->link->connection;
    connection->set_remote_description(description.dump());
    nlohmann::json answer = co_await negotiate_local_description(connection, false, false);
    queue_signal(s, msg::signal(from, std::move(answer), false));
    if (s.console_diagnostics) print_line(s, "RENEGOTIATED " + from);
    co_return;
  }
  // With no connection yet the offer waits here. connect_ready_peers takes it up at the end of
  // this same message when ICE servers are known, otherwise after the "ice" message; a newer offer
  // replaces a waiting one.
  peer->pending_offer = description;
}

// The host's relay retry: connections built while no ICE servers were available and that have
// not got going are dropped, to be built again with the servers that have now arrived.
void retry_over_relay(Session& s) {
  // A nonzero retry count means the relay outage still lasts. take_ice_servers sets it to 0 before
  // the connection step, which is what lets this function act on the newly arrived servers.
  if (!s.is_host || s.ice_retry_count != 0) return;
  if (!s.ice_servers || !s.ice_servers->is_array() || s.ice_servers->empty()) return;
  for (auto& [id, peer] : s.participants) {
    const std::optional<PeerLink>& link = peer.link;
    // Only links marked `connecting` qualify, that is those connect_ready_peers built during an
    // outage. A link whose negotiation is still held is left to finish.
    if (!link || !link->connecting || link->negotiation || !link->connection) continue;
    const rtc::PeerState state = link->connection->state();
    if (state != rtc::PeerState::connecting && state != rtc::PeerState::failed) continue;
    if (!link->connection->signaling_stable()) continue;
    // A stream with `since` set has got going, so its link is kept even though the relay is now
    // available.
    if (!link->stream || link->stream->since) continue;
    remove_peer(s, id);
    peer.relay_retry = true;
  }
}

void on_control(Session& s, const nlohmann::json& m) {
  const nlohmann::json holder = m.contains("id") ? m["id"] : nlohmann::json();
  const bool names_self = holder.is_string() && holder.get_ref<const std::string&>() == s.address;
  // Control ends here only if a holder is recorded, the message names somebody else or nobody, and
  // no participant is one-step. A missing id becomes null and so counts as nobody.
  if (!any_participant(s, &Participant::one_step) && !names_self && s.control_holder) {
    append_history(s, "제어 종료");
    s.clipboard_peer.reset();
    s.status = "원격 제어가 해제되었습니다.";
    s.control_holder.reset();
  }
  print_line(s, "CONTROL " + holder.dump());
}

void on_host_waiting(Session& s, const nlohmann::json& m) {
  if (!s.password_access) return;
  const auto device = is_fixed_pc_id(message_text(m, "device"));
  // Thrown before any state changes, so neither the contact list nor the connected target ever
  // takes a malformed ID.
  if (!device) throw Error("호스트 ID를 확인할 수 없습니다.");
  const std::string name = sanitize_peer_name(message_text(m, "name", kDefaultHostName));
  s.host_waiting_seen = true;
  s.connected_target = PeerInfo{*device, name};
  s.status = message_flag(m, "providerUnavailable")
                 ? "호스트 인증 완료 · Quillbeam 화면 서비스에 연결할 수 없습니다. 고객 PC의 서비스 실행 상태를 확인하세요."
                 : "Quillbeam 호스트 인증 완료 · 고객의 Windows 사용자 화면을 기다립니다.";
  if (s.window_session) {
    std::optional<profile::Password> key = std::move(s.access.key_to_save);
    // Moving out of an optional leaves it engaged, so it is reset explicitly; the session then
    // holds no key to save and a second "host-waiting" stores none.
    s.access.key_to_save.reset();
    try {
      profile::upsert_contact(s.server, *device, name, key);
    } catch (...) {
      // The key is wiped on both ways out: here when saving the contact throws, and after the try
      // block when it succeeds.
      if (key) key->key.wipe();
      throw;
    }
    if (key) key->key.wipe();
    append_history(s, "부팅 호스트 접속");
    s.contact_label = std::make_shared<const profile::NoteTarget>(profile::contact_label(s.address, s.server, *device, name));
  }
  print_line(s, "HOST_WAITING " + *device);
}

}  // namespace

Task<> connect_ready_peers(Session& s) {
  if (!s.ice_servers) co_return;
  retry_over_relay(s);
  // The ids are copied first because the loop below suspends while a connection is built, and the
  // participants may change meanwhile; iterating over the map itself across that wait could leave
  // an invalid iterator.
  std::vector<std::string> ids;
  for (const auto& [id, peer] : s.participants) {
    if (!peer.ready || peer.link) continue;
    // The host makes the offer and can start at once; the operator needs the host's offer before
    // it builds its side.
    if (!s.is_host && !peer.pending_offer) continue;
    ids.push_back(id);
  }
  const auto executor = co_await asio::this_coro::executor;
  for (const std::string& id : ids) {
    std::optional<std::string> display;
    // The host passes its first monitor's id, or an empty text when it has no monitor list; the
    // operator passes no display at all.
    if (s.is_host) display = s.monitors.empty() ? std::string() : s.monitors.front().id;
    PeerTransport transport = co_await create_peer_connection(display, id, *s.ice_servers, s.events, s.frames,
                                                              s.video_counters, !s.console_host);
    // Looked up after the wait, so no reference into the map is held while the coroutine is
    // suspended.
    Participant& peer = s.participants.at(id);
    std::optional<nlohmann::json> offer = std::exchange(peer.pending_offer, std::nullopt);
    if ((!s.window_session || s.fixture || s.console_host || s.remote_console) && !s.clipboard_off) {
      peer.clipboard_setting_sent = true;
    }
    PeerLink& link = peer.link.emplace();
    // Marks a connection built while the relay servers were failing. retry_over_relay later drops
    // only such links, so without the mark the connection would never be rebuilt over the relay.
    link.connecting = s.is_host && !s.console_host && s.ice_retry_count > 0;
    link.connection = transport.connection;
    link.stream = std::move(transport.stream);
    // The negotiation runs as its own task, so a slow peer does not hold up the others. While it
    // is held in the link, retry_over_relay and the relay branch of on_signal leave the link
    // alone.
    link.negotiation = OwnedTask(
        spawn_task(executor, apply_remote_description(id, std::move(offer), transport.connection, s.events, s.is_host)));
  }
}

bool take_ice_servers(Session& s, const nlohmann::json& m) {
  if (s.is_host && !any_participant(s, &Participant::ready)) return false;
  if (s.ice_retry_count != 0) s.status = "중계 서버 연결이 복구되었습니다.";
  s.ice_retry_count = 0;
  s.ice_retry_at.reset();
  const nlohmann::json servers = m.contains("servers") ? m["servers"] : nlohmann::json();
  // An answer without servers offers nothing to rebuild with, so existing links lose their mark
  // and servers arriving later do not drop them.
  if (!servers.is_array() || servers.empty()) {
    for (auto& [id, peer] : s.participants) {
      if (peer.link) peer.link->connecting = false;
    }
  }
  s.ice_servers = servers;
  // Starts the age that request_ice_servers measures; clearing the request flag below allows a new
  // request once these servers are dropped.
  s.ice_received = s.now();
  s.ice_requested = false;
  return true;
}

bool schedule_ice_retry(Session& s) {
  if (!any_participant(s, &Participant::ready)) return false;
  s.ice_requested = false;
  // The wait doubles twice and then stays: counts 0, 1 and 2 give 12, 24 and 48 seconds, and
  // higher counts give 48 as well. It is computed before the count goes up, so the first failure
  // waits 12.
  const auto delay = std::chrono::seconds(12) * (1 << std::min<int>(s.ice_retry_count, 2));
  if (s.ice_retry_count < 255) ++s.ice_retry_count;
  s.ice_retry_at = s.now() + delay;
  const char* relay_only = std::getenv("QBM_RELAY_ONLY");
  const std::string seconds = std::to_string(delay.count());
  if (relay_only != nullptr && std::string_view(relay_only) == "1") {
    s.status = "중계 서버가 지연되고 있습니다. " + seconds + "초 후 다시 시도합니다.";
  } else {
    // An empty list counts as known servers, so connect_ready_peers goes ahead with direct
    // connections. In relay-only mode the list stays unset and, if none had arrived before, no
    // connection is built.
    if (!s.ice_servers) s.ice_servers = nlohmann::json::array();
    s.status = "직접 연결을 시도합니다. 중계 서버는 " + seconds + "초 후 다시 확인합니다.";
  }
  return true;
}

void request_ice_servers(Session& s) {
  // Servers 10805 seconds old or older are dropped first, so the next test can ask for fresh ones.
  // No request goes out while one is open, servers are held, or a retry is scheduled.
  if (s.ice_received && s.now() - *s.ice_received >= std::chrono::seconds(10805)) s.ice_servers.reset();
  if (!s.ice_requested && !s.ice_servers && !s.ice_retry_at) {
    queue_signal(s, msg::ice_request());
    s.ice_requested = true;
  }
}

// Types meant for the other role, and unknown or empty ones, match no branch and just reach the
// connection step. Errors thrown by a handler pass to the caller before that step.
Task<> run_session_signal(Session& s, nlohmann::json message) {
  const std::string type = signal_type(message);
  const std::string id = message_text(message, "id");
  const bool host = s.is_host;
  // False when the message is done without the peer-connection step.
  bool connect = true;
  if (type == "ice") {
    connect = take_ice_servers(s, message);
  } else if (type == "error") {
    // Only this failure is survivable and leads to a retry; other server errors are thrown with
    // the server's own text.
    if (message_text(message, "code") == "ice-unavailable" ||
        message_text(message, "message") == "TURN credentials unavailable") {
      connect = schedule_ice_retry(s);
    } else {
      throw Error(message_text(message, "message", "서버에서 요청을 처리하지 못했습니다."));
    }
  } else if (type == "joined") {
    on_joined(s, message);
  } else if (type == "signal") {
    co_await on_signal(s, message);
  } else if (type == "left") {
    co_await remove_participant(s, id);
  } else if (type == "approval-expired") {
    co_await remove_participant(s, id);
    // Set after the removal has finished, so this text is the status that remains.
    s.status = "90초가 지나 승인 요청이 만료됐습니다.";
  } else if (type == "ready") {
    on_ready(s, id, message);
  } else if (host && type == "invite") {
    on_invite(s, message);
  } else if (host && type == "renew-unavailable") {
    s.renew_sent.reset();
    s.status = "코드를 재발급할 수 없습니다. 잠시 후 다시 시도하세요.";
  } else if (host && type == "request") {
    connect = on_request(s, id, message);
  } else if (host && type == "proof") {
    const nlohmann::json proof = message.contains("proof") ? message["proof"] : nlohmann::json();
    connect = co_await check_proof(s, id, proof);
  } else if (!host && type == "challenge") {
    co_await answer_challenge(s, message);
  } else if (!host && type == "control") {
    on_control(s, message);
  } else if (!host && type == "interrupted") {
    throw NetworkLost();
  } else if (!host && type == "host-waiting") {
    on_host_waiting(s, message);
  }
  // Cheap to repeat: it returns at once without ICE servers and passes over peers that already
  // have a link.
  if (connect) co_await connect_ready_peers(s);
}

}  // namespace qb::call
