// The operator's rows of the control channel that follow the host's screen and the control
// grant: "monitors", "granted", "control-denied" and "support-state".
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/display_list.h"
#include "profile/contacts.h"
#include "call/session_internal.h"
#include "call/transport.h"

namespace qb::call {
namespace {

void set_paused(Session& s, bool paused) {
  s.paused = paused;
  if (s.pause_flag) s.pause_flag->store(paused);
}

// The viewer follows the host's latest list with this operator's control state.
void publish_display(Session& s, nlohmann::json list) {
  if (!s.viewer_display) return;
  s.viewer_display.send(ViewerDisplay{std::move(list), !s.paused && s.control_holder.has_value(), s.epoch});
}

// A grant or the end of control reaches the viewer at once, with the host's last list, so that
// its input carries the new epoch.
void republish_display(Session& s) {
  if (!s.viewer_display) return;
  publish_display(s, s.viewer_display.get().display_list);
}

// Once per connection under the window, the preset saved with the host's contact is asked for
// when the host streams another one.
Task<> apply_saved_quality(Session& s, const ChannelHandle& channel, const DisplayList& list) {
  if (s.quality_settled || !s.window_session || s.remote_console || !list.quality) co_return;
  record_connection(s);
  if (!s.connected_target) co_return;
  s.quality_settled = true;
  std::vector<profile::Contact> contacts;
  try {
    contacts = profile::load_contacts();
  } catch (const Error&) {
    co_return;  // an unreadable address book counts as none
  }
  for (const profile::Contact& contact : contacts) {
    if (contact.server != s.server || contact.address != s.connected_target->device) continue;
    if (contact.quality && *contact.quality != *list.quality) {
      std::string wanted =
          nlohmann::json{{"mode", std::string(profile::quality_name(*contact.quality))}, {"type", "quality"}}.dump();
      try {
        co_await send_channel_text(channel, std::move(wanted));
      } catch (const Error&) {
      }
    }
    co_return;
  }
}

Task<> on_monitors(Session& s, const std::string& host_id, const ChannelHandle& channel, const nlohmann::json& m) {
  // Test builds' measuring console operator shows the host's monitor lists as they arrive.
  if (s.console_diagnostics) print_line(s, "MONITORS " + m.dump());
  DisplayList list;
  try {
    list = read_display_list(m);
  } catch (const Error&) {
    co_return;  // a list that does not read changes nothing
  }
  co_await apply_saved_quality(s, channel, list);
  if (s.window_session && !s.fixture && !s.console_host && !s.remote_console && m.is_object() &&
      m.value("oneStep", nlohmann::json()) == true) {
    if (Participant* host = find_participant(s, host_id)) host->one_step = true;
  }
  set_paused(s, list.paused);
  if (s.paused) s.control_requested = false;
  publish_display(s, m);
}

Task<> on_granted(Session& s, const std::string& host_id, const ChannelHandle& channel,
                  const nlohmann::json& m) {
  const auto epoch = message_count(m, "epoch");
  if (!epoch) co_return;
  s.control_requested = false;
  record_connection(s);
  append_history(s, "제어 시작");
  reset_text_clipboard(s);
  if (!s.remote_console) s.clipboard_peer = host_id;
  s.control_holder = host_id;
  if (!s.remote_console) {
    // Built before the wait: GCC 12 mishandles temporaries inside a co_await expression.
    std::string ready = nlohmann::json{{"epoch", *epoch}, {"type", "clipboard-ready"}}.dump();
    try {
      co_await send_channel_text(channel, std::move(ready));
    } catch (const Error&) {
    }
  }
  s.epoch = *epoch;
  s.status = "고객이 원격 제어를 허용했습니다.";
  republish_display(s);
  print_line(s, "원격 제어 허용됨");
}

void on_support_state(Session& s, const std::string& host_id, const nlohmann::json& m) {
  const auto epoch = message_count(m, "epoch");
  if (!epoch || *epoch < s.epoch) return;
  set_paused(s, message_flag(m, "paused"));
  s.others.clear();
  if (message_flag(m, "active") && !s.paused) {
    if (s.control_holder == host_id && *epoch == s.epoch) {
      try {
        auto others = read_others_list(m.is_object() && m.contains("others") ? m["others"] : nlohmann::json());
        truncate_others(others);
        s.others = std::move(others);
      } catch (const Error&) {
      }
    }
    return;
  }
  if (std::exchange(s.control_holder, std::nullopt)) {
    append_history(s, "제어 종료");
    s.status = "원격 제어가 해제되었습니다.";
    republish_display(s);
  }
  s.clipboard_peer.reset();
  reset_text_clipboard(s);
}

}  // namespace

Task<bool> on_operator_control(Session& s, const std::string& host_id, const ChannelHandle& channel,
                               const std::string& type, const nlohmann::json& m) {
  Participant* host = find_participant(s, host_id);
  if (host == nullptr) co_return false;
  if (type == "monitors") {
    co_await on_monitors(s, host_id, channel, m);
  } else if (type == "granted") {
    co_await on_granted(s, host_id, channel, m);
  } else if (type == "control-denied") {
    s.control_requested = false;
    s.status = "고객이 제어 요청을 거절했습니다.";
  } else if (type == "support-state") {
    if (!s.window_session || s.fixture || s.console_host || s.remote_console || !host->one_step) co_return true;
    on_support_state(s, host_id, m);
  } else {
    co_return false;
  }
  co_return true;
}

}  // namespace qb::call
