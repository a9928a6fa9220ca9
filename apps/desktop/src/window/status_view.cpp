/*
 * Works out the text, visibility and enabled state of the window's controls from a snapshot and a
 * few window flags, and returns them as a StatusView without calling the window. refresh_status
 * derives shared facts such as busy, single, support and expired once and hands them to the text
 * helpers, so that the controls agree with each other. The helpers are chains of tests in which
 * the first match wins, so their order is their priority. Controls common to the pages are written
 * first; the diagnostics, receive-files and notes pages then return early. participant_item and
 * fill_participant_list do the same job for the participant list.
 */
#include "window/status_view.h"

#include <algorithm>
#include <cstdio>

#include "base/ellipsize.h"
#include "window/page_table.h"

namespace qb::window {
namespace {

using call::SessionSnapshot;
using call::SnapshotRow;

bool has_offer(const SnapshotRow& row) { return row.incoming_offer != nullptr || row.batch_offer != nullptr; }

bool is_ascii(const std::string& text) {
  // The cast matters where char is signed: a byte such as 0xEA would be negative there and pass as
  // below 0x80.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first `count` Unicode scalar values of UTF-8 `text`.
std::string first_characters(const std::string& text, std::size_t count) {
  // Each step takes a lead byte and then its continuation bytes (10xxxxxx), so the cut falls
  // between characters. For "김a", four bytes long, a count of 1 gives the first three bytes.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Each call sets one property of one control and leaves its others alone. A second call for the
// same property overwrites the first, which refresh_status relies on for 204, 141 and 140. The
// view is held by reference and must outlive the builder.
class ViewBuilder {
 public:
  explicit ViewBuilder(StatusView& view) : view_(view) {}
  void text(std::uint32_t id, std::string value) { view_.controls[id].text = std::move(value); }
  void show(std::uint32_t id, bool visible) { view_.controls[id].visible = visible; }
  void enable(std::uint32_t id, bool enabled) { view_.controls[id].enabled = enabled; }

 private:
  StatusView& view_;
};

std::string header_text(const StatusInputs& in, const SessionSnapshot& s, const SnapshotRow* sel, bool busy,
                        std::size_t attention, std::size_t viewers) {
  const bool checking = s.server_unstable;
  // Stopping outranks the other states, so the header does not fall back to a connection text
  // while the session winds down.
  if (in.stop_requested || in.closing) return "지원 종료 중";
  // A host without a code but with a notice is between attempts, as in the waiting snapshot that
  // run_session_task sends. An operator in the same state gets one of the next two texts.
  if (busy && in.hosting && (checking || !s.notice.empty())) return "오프라인 · 다시 연결 중";
  if (busy && !s.host_waiting_seen) return "서버 연결 확인 중";
  if (s.host_waiting_seen) return "호스트 연결됨 · 사용자 화면 대기";
  if (s.paused) return "일시정지 중";
  // A host sees the countdown of the selected request and none without a selection; an operator
  // sees the wait for its own approval.
  const std::optional<std::uint64_t> countdown = in.hosting ? (sel ? sel->request_wait : std::nullopt) : s.approval_wait;
  if (countdown) return "승인 대기  ·  " + std::to_string(*countdown) + "초 남음";
  if (attention > 0) return "확인할 요청 " + std::to_string(attention) + "건";
  if (sel && sel->media_wait) {
    // The same limit as in guidance_text: 14 seconds still reads as connecting, 15 as delayed.
    if (*sel->media_wait > 14) return "화면 연결 지연  ·  " + std::to_string(*sel->media_wait) + "초";
    return "화면 연결 중";
  }
  if (s.control_requested) return "제어 승인 대기";
  if (viewers > 0) return "연결됨  ·  " + std::to_string(viewers) + "명";
  if (in.hosting && !s.access_code.empty()) return "상담원 대기 중";
  if (!in.hosting && s.rows.empty()) return "고객 승인 대기";
  return "연결 중";
}

std::string diagnostics_line(const SessionSnapshot& s) {
  const std::string& log = s.diagnostics_text;
  if (!log.empty()) {
    // Without a newline find gives npos and substr takes the whole log. A carriage return before
    // the newline is dropped.
    std::string first = log.substr(0, log.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // The part after the first run of three blanks is shown: "a   b" gives "b". A first line
    // without such a run falls through to the general texts below.
    const std::size_t blanks = first.find("   ");
    if (blanks != std::string::npos) {
      if (s.paused) return "원격지원 일시정지 중";
      if (s.screen_quiet) return "화면 변화가 적어 전송량을 줄였습니다.";
      return first.substr(blanks + 3);
    }
  }
  if (s.paused) return "원격지원 일시정지 중";
  if (s.screen_quiet) return "화면 변화가 적어 전송량을 줄였습니다.";
  return "첫 연결 상태를 측정하고 있습니다…";
}

std::string code_heading(const StatusInputs& in, const SessionSnapshot& s, bool busy, bool support,
                         const SnapshotRow* controller) {
  if (busy) return "서버 연결 확인 중";
  if (support) {
    if (s.paused) return "일시정지 중";
    return controller ? "현재 조작 중인 상담원" : "원격지원 중";
  }
  if (s.code_expiry) {
    // Zero means the code has run out, while connections already made go on.
    if (*s.code_expiry == 0) return "접속 코드 만료 · 기존 연결 유지";
    char clock[48];
    // Seconds become minutes and seconds: 125 gives "02:05". Minutes are not capped, so 6000 gives
    // "100:00", and 48 bytes hold even the largest 64-bit value.
    std::snprintf(clock, sizeof clock, "%02llu:%02llu", static_cast<unsigned long long>(*s.code_expiry / 60),
                  static_cast<unsigned long long>(*s.code_expiry % 60));
    return std::string("내 접속 코드  ·  남은 시간 ") + clock;
  }
  if (in.hosting) return "내 접속 코드";
  if (s.contact_label) return ellipsize_middle(s.contact_label->label, 24);
  return "고객 접속 코드";
}

std::string guidance_text(const StatusInputs& in, const SessionSnapshot& s, const SnapshotRow* sel, bool busy,
                          bool single, const SnapshotRow* controller) {
  const std::string name = sel ? sel->name : std::string();
  if (single) return name + "  ·  상담원";
  if (sel && sel->is_request) return name + " 님이 원격지원을 요청했습니다.";
  if (sel && sel->media_wait) {
    const std::uint64_t waited = *sel->media_wait;
    if (waited <= 14) return "첫 화면을 준비하고 있습니다.";
    // Counts down to 60 seconds: after 20 the text says 40. From 60 on it stays at 0, because the
    // unsigned subtraction would otherwise wrap to a huge number.
    return "화면 연결이 지연되고 있습니다. " + std::to_string(waited >= 60 ? 0 : 60 - waited) +
           "초 후 연결 시도를 종료합니다.";
  }
  if (busy) return "서버 응답을 기다리는 중입니다.";
  if (s.paused) return in.hosting ? "화면을 가리고 입력과 파일 전송을 멈췄습니다." : "고객이 원격지원을 잠시 멈췄습니다.";
  if (sel && sel->asks_control) return name + " 님이 키보드·마우스 제어를 요청했습니다.";
  if (s.control_requested) return "고객에게 제어를 요청했습니다. 승인 대기 중입니다.";
  if (sel && sel->has_control) {
    return in.hosting ? name + " 님이 이 PC를 제어하고 있습니다." : "이 고객 PC를 제어할 수 있습니다.";
  }
  if (sel && sel->input_open && in.hosting) {
    // A selected row that has control was handled above, so the controller here is another
    // participant.
    if (controller) return name + " 님은 참여 중입니다. 조작을 넘길 수 있습니다.";
    return name + " 님이 화면을 보고 있습니다. 키보드와 마우스는 이 PC에서 조작합니다.";
  }
  if (sel && sel->input_open) {
    return sel->one_step ? "다른 상담원이 조작 중이거나 담당자 지정을 기다리고 있습니다."
                         : "이전 버전입니다. 제어 요청을 눌러 주세요.";
  }
  return in.hosting ? "전화로 확인한 상담원의 요청을 승인하세요." : "고객이 원격지원을 허용하면 바로 시작합니다.";
}

std::string action_caption(const StatusInputs& in, const SessionSnapshot& s, const SnapshotRow* sel,
                           const SnapshotRow* controller) {
  if (sel && sel->is_request) return "원격지원 허용";
  // A grantable row that has not asked for control gets the handover captions at the end. One that
  // has asked is answered with the plain allow caption, even if it is grantable.
  if (!sel || !sel->grantable || sel->asks_control) {
    if (in.hosting) return "제어 허용";
    if (sel && sel->has_control) return "제어 중";
    if (s.control_requested) return "승인 대기 중";
    return "제어 요청";
  }
  return controller ? "조작 넘기기" : "조작 맡기기";
}

std::string status_line(const StatusInputs& in, const SessionSnapshot& s, const SnapshotRow* sel, bool busy,
                        bool expired, std::size_t attention, std::size_t viewers) {
  if (s.server_unstable) return "서버에서 응답이 없습니다. 연결이 확인될 때까지 이전 코드를 사용하지 마세요.";
  if (sel && sel->media_wait) return "화면 연결을 기다리고 있습니다. 다시 승인할 필요가 없습니다.";
  // Points to the list when something waits there that the selected row does not show. If the
  // selected row itself has a request or an offer, the hint would be noise.
  if (attention > 0 && (!sel || (!sel->is_request && !sel->asks_control && !has_offer(*sel)))) {
    return "참가자 목록에서 새 요청을 확인하세요.";
  }
  // An operator gets the notice, empty or not; the lines below are advice for the host.
  if (!in.hosting) return s.notice;
  if (sel && sel->is_request) return "모르는 상담원이 요청했다면 거절하세요.";
  // A notice displaces the hints about the access code.
  if (!s.notice.empty()) return s.notice;
  if (expired && viewers == 0) return "코드를 재발급해 상담원에게 알려주세요.";
  if (viewers == 0 && !s.access_code.empty() && !busy) return "전화로 위 코드를 상담원에게 알려주세요.";
  return "";
}

std::string transfer_heading(const SessionSnapshot& s, const SnapshotRow* sel) {
  if (s.clipboard_off) return "파일 전송  ·  클립보드 꺼짐";
  if (!sel) return "파일 전송";
  if (sel->clipboard_disabled) return "파일 전송  ·  상대방 클립보드 꺼짐";
  if (sel->clipboard_holder) return "파일 전송  ·  탐색기 Ctrl+C / Ctrl+V";
  return "파일 전송";
}

}  // namespace

std::string code_text(const std::string& code) {
  // "12345678" becomes "1234  5678". The ASCII test makes byte 4 a character boundary; a code of
  // another length or with other bytes shows as dashes.
  if (code.size() == 8 && is_ascii(code)) return code.substr(0, 4) + "  " + code.substr(4);
  return "----  ----";
}

// The result points into snapshot.rows, so it holds only while the snapshot lives and its rows are
// unchanged. It is null without a selection and also when the selected participant has left.
const SnapshotRow* selected_participant_row(const SessionSnapshot& snapshot, const std::optional<std::string>& selected) {
  if (!selected) return nullptr;
  for (const SnapshotRow& row : snapshot.rows) {
    if (row.id == *selected) return &row;
  }
  return nullptr;
}

// in.snapshot is dereferenced without a test and must not be null.
StatusView refresh_status(const StatusInputs& in) {
  const SessionSnapshot& s = *in.snapshot;
  StatusView view;
  ViewBuilder v(view);

  const SnapshotRow* sel = selected_participant_row(s, in.selected);
  // Without an access code the session counts as unconfirmed, for the operator as well as for the
  // host.
  const bool busy = s.server_unstable || s.access_code.empty();
  // The sole row is a join request on the host's session page: the page then becomes a single
  // request card, and most other parts are hidden.
  const bool single = in.page == kSessionPage && in.hosting && s.rows.size() == 1 && s.rows[0].is_request;
  const bool operator_side = !in.hosting;
  const bool viewing_any = std::any_of(s.rows.begin(), s.rows.end(), [](const SnapshotRow& r) { return r.input_open; });
  // With a viewer connected, the code area shows who is in control instead of the code. in.invite
  // switches this off, so the code can be read out to a further operator.
  const bool support = in.hosting && viewing_any && !busy && !in.invite && !s.rows.empty() && !single;
  // Counts rows, not requests: a participant with both a control request and an offer adds one.
  const std::size_t attention = static_cast<std::size_t>(std::count_if(s.rows.begin(), s.rows.end(), [](const SnapshotRow& r) {
    return r.is_request || r.asks_control || has_offer(r);
  }));
  const std::size_t viewers =
      static_cast<std::size_t>(std::count_if(s.rows.begin(), s.rows.end(), [](const SnapshotRow& r) { return r.input_open; }));
  const auto controller_it = std::find_if(s.rows.begin(), s.rows.end(), [](const SnapshotRow& r) { return r.has_control; });
  const SnapshotRow* controller = controller_it == s.rows.end() ? nullptr : &*controller_it;
  const bool expired = s.code_expiry && in.hosting && *s.code_expiry == 0;
  const bool on_session_page = in.page == kSessionPage;
  view.single_request = single;

  if (on_session_page && in.hosting) {
    v.text(142, s.rows.empty() ? "대기 중지" : "지원 종료");
    // The start options show while nobody has joined and this is not an installed host; 255 takes
    // the opposite state. For an operator or another page these entries are not touched here.
    const bool free = !in.installed && s.rows.empty();
    for (std::uint32_t id : {158u, 251u, 252u, 157u, 185u}) v.show(id, free);
    v.show(255, !free);
    v.show(121, free && !in.operator_login_saved);
  }
  v.show(171, on_session_page && !single && !busy && !support);
  v.show(269, on_session_page && !single && sel && s.clipboard_available && viewing_any);
  v.enable(269, !in.stop_requested);
  v.text(269, s.clipboard_off ? "클립보드 켜기" : "클립보드 끄기");
  // Stays visible while paused even if no one is viewing, or there would be no way to resume.
  v.show(180, on_session_page && (s.paused || viewing_any));
  v.text(180, s.paused ? "원격지원 재개" : "일시정지");
  v.text(188, operator_side && s.relayed ? "연결 진단 · TURN 중계 중" : "연결 진단");
  v.show(188, operator_side);
  v.enable(255, sel && sel->files_open && !s.paused && !in.stop_requested);
  v.text(101, in.password_access ? "비밀번호 접속 허용 중" : "원격 지원");
  v.text(102, header_text(in, s, sel, busy, attention, viewers));
  v.enable(142, !in.stop_requested);

  if (in.page == kDiagnosticsPage) {
    v.text(193, s.diagnostics_text);
    v.enable(194, !s.diagnostics_text.empty());
    v.text(192, diagnostics_line(s));
    return view;
  }
  if (in.page == kReceiveFilesPage) {
    bool offered = false;
    if (in.file_offer) {
      for (const SnapshotRow& row : s.rows) {
        // The offer must still be the one the page was opened for, from the same participant. A
        // withdrawn or replaced offer disables the button, and the null test keeps two missing
        // offers from matching.
        if (row.id == in.file_offer->participant && row.batch_offer && row.batch_offer == in.file_offer->offer) offered = true;
      }
    }
    v.enable(207, !in.stop_requested && offered);
    return view;
  }
  if (in.page == kNotesPage) return view;

  // The layout is requested just when the card appears or goes away, not on each refresh.
  if (single != in.request_card_shown) {
    view.relayout_request_card = true;
    for (std::uint32_t id : {130u, 131u, 132u}) v.show(id, !single);
  }
  v.text(253, single ? "원격지원 요청" : in.hosting ? "지원받기" : "원격 상담");
  v.text(130, code_heading(in, s, busy, support, controller));
  v.show(281, s.stable && on_session_page && !single && !support);
  v.enable(281, !s.renew_recent && !busy);

  if (support) {
    v.text(131, s.paused ? "입력 중지" : controller ? first_characters(controller->name, 14) : "이 PC");
  } else if (busy && in.hosting && in.last_code) {
    // Shows the remembered code while offline, split like code_text. The size tests keep substr
    // within range for a short code: "123" stays "123" plus the blanks.
    v.text(131, in.last_code->substr(0, std::min<std::size_t>(4, in.last_code->size())) + "  " +
                    (in.last_code->size() > 4 ? in.last_code->substr(4) : std::string()));
  } else {
    v.text(131, busy || expired ? "----  ----" : code_text(s.access_code));
  }
  v.text(132, support ? "추가 초대" : s.renew_recent ? "발급 중" : expired ? "코드 재발급" : "코드 복사");
  // An expired code still has its eight bytes, so the button remains usable as the reissue button.
  // It is locked while a new code is on its way.
  v.enable(132, s.access_code.size() == 8 && !busy && !s.renew_recent);
  v.enable(133, !s.rows.empty());

  const bool files = sel && sel->files_open && !s.paused;
  for (std::uint32_t id : {144u, 138u, 139u, 203u, 140u, 204u, 141u}) v.show(id, files);
  // These three narrow the visibility just set for the group. files implies a selected row, so sel
  // can be dereferenced behind it.
  v.show(204, files && sel->retry_available);
  v.show(141, files && (sel->transferring || sel->clipboard_active || has_offer(*sel)));
  v.show(140, files && has_offer(*sel));

  v.show(258, !files && !s.paused);
  v.show(143, sel && !single);
  v.show(133, sel && !single);
  v.show(257, !sel);
  if (busy) {
    v.text(257, "서버 연결을 확인하고 있습니다. 잠시 기다려 주세요.");
  } else if (operator_side) {
    v.text(257, "고객이 이름과 공유 범위를 확인하면 원격 화면이 열립니다.");
  } else if (expired) {
    v.text(257, "코드 재발급을 누른 후 새 코드를 알려주세요.\r\n고정 PC ID는 그대로 사용할 수 있습니다.");
  } else {
    v.text(257, "코드를 네 자리씩 나누어 전화로 알려주세요.\r\n\r\n상담원이 접속을 요청하면 여기에 이름이 표시됩니다.");
  }

  std::string heading = "연결 안내";
  // Tested first, because a single row is itself a request and would otherwise get the general
  // request heading.
  if (single) heading = "원격지원을 허용할까요?";
  else if (sel && sel->is_request) heading = "원격지원 요청";
  else if (sel && sel->media_wait) heading = "승인 완료 · 화면 연결 중";
  else if (sel && sel->asks_control) heading = "키보드·마우스 제어 요청";
  else if (s.paused) heading = "일시정지 중";
  else if (sel && sel->has_control) heading = "원격 제어 중";
  else if (sel && sel->input_open) heading = "화면 공유 중";
  v.text(134, heading);

  if (sel && sel->media_wait) {
    v.text(258, "승인이 완료됐습니다. 연결이 늦어지면 양쪽 PC의 인터넷 상태를 확인하세요.");
  } else if (single) {
    v.text(258, "통화 중인 상담원이 맞는지 확인하세요. 상담원이 화면을 보고 마우스와 키보드를 조작합니다.\r\n"
                "복사한 텍스트와 파일도 주고받을 수 있습니다.");
  } else if (in.hosting) {
    v.text(258, "화면 보기와 마우스·키보드 조작, 텍스트 복사 및 파일 전송을 함께 허용합니다.\r\n"
                "추가 참여자는 조작을 넘겨받아야 합니다.");
  } else {
    v.text(258, "화면이 열리면 왼쪽 메뉴에서 모니터와 화질을 선택할 수 있습니다.");
  }

  // Shown in three cases: a request to answer, a host able to hand control to the selected row,
  // and an operator whose viewing row lacks one_step and who must ask for control.
  v.show(136, (sel && (sel->is_request || sel->asks_control)) ||
                  (in.hosting && !s.paused && sel && !sel->has_control && sel->grantable) ||
                  (operator_side && sel && sel->input_open && !sel->one_step));
  v.text(135, guidance_text(in, s, sel, busy, single, controller));
  v.text(136, action_caption(in, s, sel, controller));
  v.text(137, sel && sel->media_wait ? "연결 취소" : sel && (sel->is_request || sel->asks_control) ? "거절" : "제어 회수");

  if (in.stop_requested) {
    v.enable(136, false);
  } else if (sel && sel->is_request && (!sel->request_wait || *sel->request_wait > 0)) {
    v.enable(136, true);
  } else {
    v.enable(136, sel && !sel->has_control && sel->input_open && !s.paused && !s.control_requested);
  }

  // For a pending row this button rejects or cancels; otherwise it takes control back, and that
  // needs a controller, who may be a row other than the selected one. An operator does not see it.
  // While stopping it may stay visible, but disabled.
  const bool pending = sel && (sel->media_wait || sel->is_request || sel->asks_control);
  if (in.stop_requested) {
    v.enable(137, false);
    v.show(137, in.hosting && (pending || controller));
  } else if (pending || operator_side) {
    v.enable(137, in.hosting);
    v.show(137, in.hosting);
  } else {
    v.enable(137, controller != nullptr);
    v.show(137, controller != nullptr);
  }

  // True only with a selected row, so the && below also guards the dereferences of sel.
  const bool can_act = sel && !in.stop_requested;
  v.enable(139, can_act && sel->files_open && !sel->transferring);
  v.enable(203, can_act && sel->files_open && !sel->transferring);
  v.text(144, transfer_heading(s, sel));
  v.enable(204, can_act && sel->retry_available);
  v.enable(140, can_act && has_offer(*sel));
  v.enable(141, can_act && (sel->transferring || sel->clipboard_active || has_offer(*sel)));
  v.text(138, sel && !sel->status.empty() ? sel->status : "파일이나 폴더를 이 창에 끌어 놓으세요.");
  v.text(103, status_line(in, s, sel, busy, expired, attention, viewers));
  return view;
}

std::string participant_item(const SnapshotRow& row, bool paused) {
  // What waits for an answer comes before what is merely going on, and a pause hides the control
  // state of a viewer. same_participants compares this text, so whatever is added to it also
  // causes the list to be refilled.
  const char* state = row.is_request             ? "참여 요청"
                      : row.asks_control         ? "제어 요청"
                      : has_offer(row)           ? "파일 도착"
                      : paused && row.input_open ? "화면 가림"
                      : row.has_control          ? "제어 중"
                      : row.input_open           ? "보기 중"
                                                 : "연결 중";
  // The id is cut to four bytes unless byte 4 continues a character: "a1b2c3" shows as "a1b2",
  // while "ab한", whose last character fills bytes 2 to 4, is shown whole.
  const bool whole = row.id.size() <= 4 || (static_cast<unsigned char>(row.id[4]) & 0xC0) == 0x80;
  return row.name + "  ·  " + state + "  ·  " + (whole ? row.id : row.id.substr(0, 4));
}

ParticipantList fill_participant_list(const SessionSnapshot& snapshot, const std::optional<std::string>& selected) {
  ParticipantList list;
  const std::vector<SnapshotRow>& rows = snapshot.rows;
  // The placeholder is not a participant, so selected stays unset.
  if (rows.empty()) {
    list.items.push_back("참가자 대기 중");
    return list;
  }
  std::size_t index = 0;
  bool found = false;
  // Keeps the earlier selection if that participant is still there. Otherwise the first row with a
  // request or an offer is taken, and failing that row 0.
  if (selected) {
    for (std::size_t i = 0; i < rows.size() && !found; ++i) {
      if (rows[i].id == *selected) index = i, found = true;
    }
  }
  for (std::size_t i = 0; i < rows.size() && !found; ++i) {
    if (rows[i].is_request || rows[i].asks_control || has_offer(rows[i])) index = i, found = true;
  }
  for (const SnapshotRow& row : rows) list.items.push_back(participant_item(row, snapshot.paused));
  list.index = static_cast<int>(index);
  // Names the row actually picked, which differs from the given selection when that participant
  // has left.
  list.selected = rows[index].id;
  return list;
}

}  // namespace qb::window
