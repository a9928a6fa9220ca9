/*
 * Turns an operator's established connection into lasting records: a history entry, a saved
 * contact and a contact label. record_connection may be called repeatedly, but it acts only once
 * peer_info is there and a control channel is open, and it uses peer_info up. Storage errors
 * caught here become status text and the session goes on.
 */
#include "base/error.h"
#include "call/local_time.h"
#include "call/session_internal.h"
#include "profile/history.h"
#include "rtc/peer_connection.h"

namespace qb::call {

void append_history(Session& s, std::string_view event) {
  if (!s.connected_target) return;
  profile::History entry;
  entry.session = s.address;
  entry.time = format_local_time(local_time_now());
  entry.server = s.server;
  entry.address = s.connected_target->device;
  entry.computer = s.connected_target->name;
  entry.agent = s.agent;
  entry.event = std::string(event);
  try {
    profile::append_history_entry(entry);
  } catch (const Error& e) {
    s.status = "상담 이력 저장 실패 · " + e.message();
  } catch (const std::exception& e) {
    s.status = std::string("상담 이력 저장 실패 · ") + e.what();
  }
}

namespace {

// True when some participant's control channel is open: only then is the session really
// connected. A channel that is bound but never opens must leave no history and no contact.
bool control_channel_open(const Session& s) {
  for (const auto& [id, participant] : s.participants) {
    if (participant.input_channel && participant.input_channel->is_open()) return true;
  }
  return false;
}

}  // namespace

void record_connection(Session& s) {
  if (!s.window_session || s.is_host) return;
  if (!s.peer_info) return;
  if (!control_channel_open(s)) return;
  PeerInfo info = std::move(*s.peer_info);
  s.peer_info.reset();
  // Has to be set before append_history, which returns at once without a target.
  s.connected_target = info;
  append_history(s, s.password_access ? "접속 · 비밀번호 인증" : "접속 · 고객 승인");
  // A moved-from optional still counts as filled, hence the reset. The local then holds the key
  // until the wipe at the end, after upsert_contact has used it.
  std::optional<profile::Password> key = std::move(s.access.key_to_save);
  s.access.key_to_save.reset();
  if (is_fixed_pc_id(info.device)) {
    try {
      profile::upsert_contact(s.server, info.device, info.name, key);
    } catch (const Error& e) {
      s.status = "접속 정보 저장 실패 · " + e.message();
    }
  }
  s.contact_label =
      std::make_shared<const profile::NoteTarget>(profile::contact_label(s.address, s.server, info.device, info.name));
  if (key) key->key.wipe();
}

}  // namespace qb::call
