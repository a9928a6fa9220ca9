/*
 * Turns a session snapshot into the tray's words and cuts them to fixed UTF-16 lengths. tray_state
 * picks the text and whether a balloon is due; the tip and balloon functions then pass that text
 * through cut_utf16, the tip with a prefix. The functions keep no state.
 */
#include "window/tray_tip.h"

#include <algorithm>

#include "base/wide_string.h"

namespace qb::window {

TrayState tray_state(const call::SessionSnapshot& s) {
  const auto& rows = s.rows;
  const auto viewers = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const call::SnapshotRow& r) { return r.input_open; }));
  const bool request = std::any_of(rows.begin(), rows.end(), [](const call::SnapshotRow& r) { return r.is_request; });
  TrayState state;
  // Decided apart from the text: a paused session with one viewer shows the pause text and still
  // asks for a balloon.
  state.balloon = request || viewers > 0;
  const auto controller =
      std::find_if(rows.begin(), rows.end(), [](const call::SnapshotRow& r) { return r.has_control; });
  // The order is the priority: an unstable server hides a pause, and a pause hides who has
  // control. With two viewers, one of them in control, the controller's name and the count 2 are
  // shown, not the plain viewer text.
  if (s.server_unstable) {
    state.text = "서버 연결 확인 중";
  } else if (s.paused) {
    state.text = "원격지원 일시정지";
  } else if (controller != rows.end()) {
    state.text = controller->name + " 님이 조작 중 · " + std::to_string(viewers) + "명";
  } else if (viewers > 0) {
    state.text = "상담원 " + std::to_string(viewers) + "명 연결 중";
  } else if (request) {
    state.text = "참가 요청 · 호스트 관리에서 확인";
  } else if (!s.access_code.empty()) {
    state.text = "상담원 대기 중";
  } else {
    state.text = "서버 연결 중";
  }
  return state;
}

std::vector<TrayMenuItem> tray_menu_items(bool session) {
  std::vector<TrayMenuItem> items{{kTrayOpenCommand, "호스트 관리 열기"}};
  if (session) items.push_back({kTrayStopCommand, "현재 연결 및 접속 대기 중지"});
  items.push_back({0, ""});
  items.push_back({kTrayQuitCommand, "호스트 종료"});
  return items;
}

std::u16string cut_utf16(std::string_view text, std::size_t units) {
  std::u16string wide = utf8_to_utf16(text);
  // The limit counts UTF-16 units after conversion, not UTF-8 bytes, so a Hangul syllable costs
  // one unit.
  if (wide.size() > units) wide.resize(units);
  return wide;
}

std::u16string tray_tip_text(std::string_view state_text) {
  return cut_utf16("Quillbeam 호스트 · " + std::string(state_text), 127);
}

std::u16string tray_balloon_title() { return cut_utf16("Quillbeam 원격 지원", 63); }

std::u16string tray_balloon_text(std::string_view state_text) { return cut_utf16(state_text, 255); }

}  // namespace qb::window
