// The support channel: under the main window on both sides, each operator tells the one-step
// host once that it shows the host's screen; the host hands control to its chosen operator once
// that one is fully connected, and tells every ready operator who is active, under which epoch,
// and whether support is paused.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/control_vocabulary.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {
namespace {

bool support_role(const Session& s) {
  return s.window_session && !s.fixture && !s.console_host && !s.remote_console &&
         any_participant(s, &Participant::one_step);
}

Task<> announce_ready(Session& s) {
  if (!s.video_counters || s.video_counters->decoded_frames.load() == 0) co_return;
  std::vector<std::pair<std::string, ChannelHandle>> due;
  for (const auto& [id, peer] : s.participants) {
    if (peer.one_step && !peer.support_ready && peer.link && peer.link->input_channel) {
      due.emplace_back(id, peer.link->input_channel);
    }
  }
  for (auto& [id, channel] : due) {
    try {
      co_await send_channel_text(channel, msg::kSupportReady);
    } catch (const Error&) {
      continue;  // the next tick tries again
    }
    if (Participant* peer = find_participant(s, id)) peer->support_ready = true;
  }
}

// The chosen operator gets control once it is ready for support, its first screen went through
// and nobody holds control; until then the choice stays.
Task<> grant_to_candidate(Session& s) {
  if (s.paused || s.control_holder || !s.control_candidate) co_return;
  const Participant* peer = find_participant(s, *s.control_candidate);
  if (peer == nullptr || !peer->support_ready || peer->awaiting_media || !peer->approved_name || !peer->ready) {
    co_return;
  }
  const std::string id = *std::exchange(s.control_candidate, std::nullopt);
  try {
    co_await grant_control(s, id);
  } catch (const Error& e) {
    s.status = "제어 연결 실패 · " + e.message();
  }
}

Task<> broadcast_support_state(Session& s) {
  SupportState state = support_state_of(s);
  if (s.support_state == state) co_return;
  bool all_sent = true;
  for (const auto& [id, name] : state.pairs) {
    Participant* peer = find_participant(s, id);
    if (peer == nullptr || !peer->link || !peer->link->input_channel) continue;
    // A failed send leaves the record as it was, so everyone hears the state again next time.
    if (!s.screen_devices.send_control(*peer->link, msg::support_state(state, id))) all_sent = false;
  }
  if (all_sent) s.support_state = std::move(state);
  co_return;
}

}  // namespace

SupportState support_state_of(const Session& s) {
  SupportState state;
  for (const auto& [id, peer] : s.participants) {
    if (peer.support_ready && peer.approved_name) state.pairs.emplace_back(id, *peer.approved_name);
  }
  std::sort(state.pairs.begin(), state.pairs.end());
  state.controller = s.control_holder;
  state.paused = s.paused;
  state.epoch = s.epoch;
  return state;
}

bool keys_pair_present(const Session& s, const std::string& sender, const std::string& target,
                       const nlohmann::json& message) {
  if (!s.control_holder || s.paused || *s.control_holder != sender) return false;
  if (!epoch_is(message, s.epoch) || target == sender) return false;
  const Participant* from = find_participant(s, sender);
  const Participant* to = find_participant(s, target);
  return from != nullptr && from->support_ready && to != nullptr && to->support_ready;
}

void truncate_others(std::vector<std::pair<std::string, std::string>>& others) {
  if (others.size() > 2) others.resize(2);
}

Task<> run_support_channel(Session& s) {
  if (!support_role(s)) co_return;
  if (!s.is_host) {
    co_await announce_ready(s);
    co_return;
  }
  co_await grant_to_candidate(s);
  co_await broadcast_support_state(s);
}

}  // namespace qb::call
