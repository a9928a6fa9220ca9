// The operator's rows of the control channel that follow the host's screen and the control
// grant: "monitors", "granted", "control-denied" and "support-state".
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_message.h"
#include "call/display_list.h"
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

void on_monitors(Session& s, Participant& host, const nlohmann::json& m) {
  // Test builds' measuring console operator shows the host's monitor lists as they arrive.
  if (s.console_diagnostics) print_line(s, "MONITORS " + m.dump());
  DisplayList list;
  try {
    list = read_display_list(m);
  } catch (const Error&) {
    return;  // a list that does not read changes nothing
  }
  if (s.window_session && !s.fixture && !s.console_host && !s.remote_console && m.is_object() &&
      m.value("oneStep", nlohmann::json()) == true) {
    host.one_step = true;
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
        if (others.size() > 2) others.resize(2);
        s.others = std::move(others);
      } catch (const Error&) {
      }
    }
    return;
  }
  if (std::exchange(s.control_holder, std::nullopt)) {
    append_history(s, "제어 종료");
    s.status = "원격 제어가 해제되었습니다.";
  }
}

}  // namespace

Task<bool> on_operator_control(Session& s, const std::string& host_id, const ChannelHandle& channel,
                               const std::string& type, const nlohmann::json& m) {
  Participant* host = find_participant(s, host_id);
  if (host == nullptr) co_return false;
  if (type == "monitors") {
    on_monitors(s, *host, m);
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
