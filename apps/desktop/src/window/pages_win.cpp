/*
 * Switches the main window between its pages and fills the controls of the page shown, addressing
 * them by numeric id. show_page is the hub: it clears what the page being left must not keep,
 * stores the new page, sets visibility and texts, then calls check_login_state, which may itself
 * call show_page to fall back to the host home. The functions share MainWindow, so a field must be
 * written before a call that reads it, above all the page, last_target and request_card_shown,
 * which placement depends on. The history functions keep w.history_rows in the order of the list
 * view, and refresh_status turns the session's snapshot into changes to single controls.
 */
#include "window/main_window_internal_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include "base/signaling_url.h"
#include "base/wide_string.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/password.h"
#include "ui/book/contact_edit.h"
#include "ui/book/history_view_win.h"
#include "ui/native/control_text_win.h"
#include "window/book_win.h"
#include "window/history_rows.h"
#include "window/notes_page_win.h"
#include "window/last_session_win.h"
#include "window/page_actions.h"
#include "window/placement.h"

namespace qb::window {

HWND control(const MainWindow& w, std::uint32_t id) { return GetDlgItem(w.hwnd, static_cast<int>(id)); }

void set_text(const MainWindow& w, std::uint32_t id, std::string_view text) {
  ui::set_control_text(w.hwnd, static_cast<int>(id), text);
}

void show_control(const MainWindow& w, std::uint32_t id, bool visible) {
  const HWND c = control(w, id);
  if (c == nullptr) return;
  // The style bit is the control's own state; IsWindowVisible would also answer false while the
  // main window is still hidden. Skipping an unchanged state avoids needless repaints.
  const bool now = (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  if (now != visible) ShowWindow(c, visible ? SW_SHOWNA : SW_HIDE);
}

void set_status(const MainWindow& w, std::string_view text) { set_text(w, 103, text); }

std::uint32_t window_dpi(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  // GetDpiForWindow gives 0 for an invalid window; 96 then means unscaled.
  return dpi == 0 ? 96 : dpi;
}

// Contacts are compared by this form of the server address, and the fixed PC ID is derived from
// it, so both uses must go through here.
std::string origin_text(const std::string& server) { return validate_signaling_url(server).origin(); }

// An installed host counts as not logged in without a look at the stored session. An Error from
// the address check or from loading counts the same, so callers need no handler.
bool has_operator_login(const MainWindow& w) {
  if (w.setup->installed) return false;
  try {
    return op::load_operator_session(op::validate_login_server_url(w.server)).has_value();
  } catch (const Error&) {
    return false;
  }
}

// Placement and pages

static PlacementState placement_state(const MainWindow& w) {
  // The values follow PlacementState's field order: page, last_target, single_request. The two
  // bools would swap without a compile error.
  return {w.page, w.last_target != nullptr, w.request_card_shown};
}

// Reads the page and the card state from w, so call it after those are updated, not before.
void place_control_now(MainWindow& w, const ControlSpec& spec, std::uint32_t dpi) {
  const Placement p = place_control(spec, dpi, placement_state(w));
  const HWND c = control(w, spec.id);
  ui::apply_control_font(w.fonts, c, p.font);
  MoveWindow(c, p.rect.x, p.rect.y, p.rect.w, p.rect.h, TRUE);
}

void relayout_for_dpi(MainWindow& w) {
  const std::uint32_t dpi = window_dpi(w.hwnd);
  const HWND list = control(w, 186);
  // The list view does not rescale its columns by itself. The bound must match the four widths in
  // history_column_width.
  for (int column = 0; column < 4; ++column) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, column, history_column_width(column, dpi));
  }
  for (const ControlSpec& spec : control_table()) place_control_now(w, spec, dpi);
}

// The checks on leaving a page compare with the old w.page, so they have to stay above the
// assignment. What follows it, from placement to the login check, relies on the new value.
void show_page(MainWindow& w, std::uint8_t page) {
  if (w.page == kNotesPage && page != kNotesPage) close_notes_panel(w);
  DragAcceptFiles(w.hwnd, page == kSessionPage);
  if (w.page == kAccessSettings && page != kAccessSettings) {
    // Hiding a control keeps its text, so what was typed here is emptied on leaving.
    set_text(w, 166, "");
    set_text(w, 167, "");
  }
  if (w.page == kLoginPage && page != kLoginPage) {
    set_text(w, 225, "");
    set_text(w, 223, "");
  }
  if (page != kReceiveFilesPage) w.file_offer.reset();
  const std::uint8_t previous = w.page;
  w.page = page;
  if (page == kHostHome || page == kOperatorHome) w.home_page = page;
  // paint_background has no MainWindow and reads the page from this slot; it must change together
  // with w.page or the wrong background is drawn.
  SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, page);

  const bool hosting = w.session && w.session->hosting;
  const SidebarState state{.session = w.session.has_value(),
                           .hosting = hosting,
                           .installed = w.setup->installed,
                           .holds_session_target = false,
                           .keeps_last_target = w.last_target != nullptr};
  for (const ControlSpec& spec : control_table()) {
    // No value means the table leaves this control's visibility to other code, so it is not
    // touched.
    if (const std::optional<bool> shown = shown_on_page(spec, page, state)) show_control(w, spec.id, *shown);
  }
  set_text(w, 101, w.session ? "현재 상담" : "내 PC  ·  v0.9.1");
  set_text(w, 254, hosting ? "지원 상태" : "원격 상담");
  set_text(w, 253, page_title(page, hosting, w.setup->installed));
  set_text(w, 102, page == kHostHome && !w.session ? "연결 전" : "");
  set_status(w, "");
  const std::uint32_t dpi = window_dpi(w.hwnd);
  // These two have a rectangle that depends on the page: 121 moves on the session page and 103
  // narrows beside a last target.
  place_control_now(w, *find_control(121), dpi);
  place_control_now(w, *find_control(103), dpi);

  if (page == kHostHome) {
    std::string name = "내 PC";
    wchar_t buffer[256];
    const DWORD n = GetEnvironmentVariableW(L"COMPUTERNAME", buffer, 256);
    // On success n is the length without the terminator. 0 means no name, and 256 or more is the
    // size a larger buffer would need, with nothing usable in this one.
    if (n > 0 && n < 256) {
      try {
        name = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
      } catch (const Error&) {
      }
    }
    set_text(w, 256, name + "    ·    현재 사용 중인 PC");
    show_control(w, 216, w.setup->installed);
    if (w.setup->installed) {
      set_text(w, 110, "설치형 호스트");
      set_text(w, 114, "장치 비밀번호를 설정하면 이 PC에서 상담원의 접속을 기다립니다.");
      set_text(w, 112, "고정 PC ID");
      // Stays as the text shown when loading the identity or deriving the ID throws.
      std::string pc_id = "PC ID를 확인할 수 없습니다.";
      try {
        const profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
        pc_id = profile::derive_fixed_pc_id(identity.secret.view(), origin_text(w.server));
      } catch (const Error&) {
      }
      set_text(w, 113, pc_id);
      set_text(w, 120, "접속 대기 시작");
      set_text(w, 216, "접속 설정에서 장치 비밀번호를 관리하세요.");
    }
  }
  check_login_state(w);
  // check_login_state may have moved to the host home through a nested show_page. That call has
  // already finished its page, so the rest must not run for the old one.
  if (w.page != page) return;
  if (page == kOperatorHome) {
    set_id_mode(w, w.fixed_id_mode);
    show_control(w, 271, false);
    try {
      refresh_favourite_cards(w);
    } catch (const Error& e) {
      // Written after the status line was cleared above, so the message stays; the page itself
      // opens without fresh cards.
      set_status(w, e.message());
    }
  }
  InvalidateRect(w.hwnd, nullptr, TRUE);
  for (std::uint32_t id : {250u, 251u, 158u, 157u, 185u, 254u, 188u, 255u}) InvalidateRect(control(w, id), nullptr, FALSE);
  SetFocus(control(w, page_focus(page, previous)));
}

// Loads the stored login and brings the account controls in line with it. On an operator page
// without a login it goes to the host home; the nested call then sees kHostHome, which is not in
// the list below, so the recursion stops after one level.
void check_login_state(MainWindow& w) {
  // Stopped first, so that paths without a login leave no check pending.
  KillTimer(w.hwnd, kLoginTimer);
  const bool decided_elsewhere = w.session || w.setup->installed || w.page == kLoginPage;
  if (decided_elsewhere) {
    for (std::uint32_t id : {116u, 228u, 121u, 202u}) show_control(w, id, false);
    return;
  }
  std::optional<op::Login> login;
  try {
    login = op::load_operator_session(op::validate_login_server_url(w.server));
  } catch (const Error&) {
  }
  const std::uint8_t p = w.page;
  if (!login && (p == kOperatorHome || p == kAddressBook || p == kHistoryPage || p == kContactEditPage || p == kNotesPage)) {
    // Reset before show_page, which derives the sidebar and the status line's width from it.
    w.last_target.reset();
    set_text(w, 122, "");
    set_text(w, 156, "");
    show_page(w, kHostHome);
    // Has to follow show_page, which empties the status line.
    set_status(w, "상담원 계정으로 다시 로그인하세요.");
    return;
  }
  if (login) {
    set_text(w, 116, login->email.empty() ? "상담원 계정" : login->email);
    show_control(w, 116, true);
    set_text(w, 228, login->name);
    show_control(w, 228, true);
    if (p == kOperatorHome) set_text(w, 102, login->name + "  ·  로그인됨");
    show_control(w, 202, true);
    show_control(w, 121, false);
    const std::optional<std::uint64_t> now = op::login_clock_now_ms();
    // Setting the same timer id again replaces the earlier timer. A clock that cannot be read is
    // passed on as 0.
    SetTimer(w.hwnd, kLoginTimer,
             login_timer_delay(static_cast<std::int64_t>(login->expires), static_cast<std::int64_t>(now.value_or(0))),
             nullptr);
  } else {
    show_control(w, 116, false);
    set_text(w, 228, "");
    show_control(w, 228, false);
    show_control(w, 121, true);
    show_control(w, 202, false);
  }
  // Both account buttons stay disabled while an account job exists, whichever of them is visible.
  ui::enable_control(w.hwnd, 121, !w.account_job);
  ui::enable_control(w.hwnd, 202, !w.account_job);
}

void open_login_page(MainWindow& w, const std::string& origin, bool connect_after_login) {
  set_text(w, 221, "로그인 서버   " + origin);
  w.login_origin = origin;
  w.connect_after_login = connect_after_login;
  show_page(w, kLoginPage);
  for (std::uint32_t id : {223u, 225u, 226u}) ui::enable_control(w.hwnd, static_cast<int>(id), true);
}

// The user data of 111 and 259 marks the active mode: fixed gives 0 and 1, otherwise 1 and 0.
// Changing it draws nothing, hence the two invalidations.
void set_id_mode(MainWindow& w, bool fixed) {
  w.fixed_id_mode = fixed;
  set_text(w, 268, fixed ? "고객 PC의 고정 ID를 입력하거나 아래 즐겨찾기에서 접속 정보를 선택하세요."
                         : "고객이 전화로 알려준 숫자 8자리를 입력하세요.");
  SetWindowLongPtrW(control(w, 111), GWLP_USERDATA, fixed ? 0 : 1);
  SetWindowLongPtrW(control(w, 259), GWLP_USERDATA, fixed ? 1 : 0);
  InvalidateRect(control(w, 111), nullptr, FALSE);
  InvalidateRect(control(w, 259), nullptr, FALSE);
}

// 179 is checked when the contact of the typed fixed PC ID keeps a device password.
void update_saved_password_hint(MainWindow& w, bool force) {
  if (w.setup->installed) return;
  const std::string target = read_target_id(ui::get_control_text(control(w, 122)));
  if (!target.empty()) {
    // The first character picks the mode: D or d means a fixed ID, anything else the numeric code.
    // Empty input keeps the mode the user chose.
    const bool fixed = target[0] == 'D' || target[0] == 'd';
    if (fixed != w.fixed_id_mode) set_id_mode(w, fixed);
  }
  const std::pair<std::string, std::string> key{w.server, target};
  // The same server and target as last time need no new read of the contacts, and a check mark
  // changed by hand since then survives. force repeats the lookup regardless.
  if (!force && w.saved_password_key == key) return;
  bool saved = false;
  if (profile::matches_fixed_pc_id(target)) {
    const std::string origin = origin_text(w.server);
    for (const profile::Contact& c : profile::load_contacts()) {
      if (c.server == origin && c.address == target && c.saved_login) saved = true;
    }
  }
  // Stored only after the lookup, so one that throws is tried again at the next call.
  w.saved_password_key = key;
  SendMessageW(control(w, 179), BM_SETCHECK, saved ? BST_CHECKED : BST_UNCHECKED, 0);
  set_text(w, 173, saved ? "저장된 비밀번호 사용" : "접속 비밀번호 (선택)");
}

void update_history_detail(MainWindow& w) {
  // Searching from -1 includes the first row; the result is -1 when nothing is selected.
  const LRESULT index = SendMessageW(control(w, 186), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  // The index is checked against the rows as well, because list and rows are not emptied in the
  // same instant.
  const profile::History* row =
      index >= 0 && static_cast<std::size_t>(index) < w.history_rows.size() ? &w.history_rows[static_cast<std::size_t>(index)] : nullptr;
  // In detail mode the button leads back to the list, so it stays enabled without a selected row.
  ui::enable_control(w.hwnd, 270, row != nullptr || w.history_detail);
  set_text(w, 270, w.history_detail ? "상담 목록" : "상세 기록");
  ui::enable_control(w.hwnd, 274, row != nullptr);
  set_text(w, 274, row && !row->note.empty() ? "메모 보기 · 수정" : "메모 작성");
  set_text(w, 198, history_detail_line(row, !w.history_rows.empty()));
}

void fill_history_list(MainWindow& w) {
  const HWND list = control(w, 186);
  const LRESULT index = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  std::optional<profile::History> remembered;
  // Copied before w.history_rows is replaced, so that history_list gets the old selection even
  // when the rows change places.
  if (index >= 0 && static_cast<std::size_t>(index) < w.history_rows.size()) remembered = w.history_rows[static_cast<std::size_t>(index)];
  std::vector<profile::History> file = profile::load_history();
  // One PC's history keeps only that PC's sessions.
  if (const auto& pc = w.book.detail) {
    std::erase_if(file, [&](const profile::History& h) { return h.server != pc->server || h.address != pc->address; });
  }
  const HistoryList shown = history_list(file, w.history_detail, remembered);
  // The list view must show exactly these rows in this order, since a selected index is looked up
  // in w.history_rows.
  w.history_rows = shown.rows;
  if (w.book.detail && !w.history_detail) set_text(w, 191, ui::contact_history_heading(*w.book.detail, shown.rows.size()));
  ui::fill_history_list_view(list, shown.rows, shown.selected.value_or(0));
  update_history_detail(w);
}

// Entering the detail needs a selected row; leaving it does not.
void toggle_history_detail(MainWindow& w) {
  if (w.history_detail) {
    w.history_detail = false;
  } else if (SendMessageW(control(w, 186), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) >= 0) {
    w.history_detail = true;
  } else {
    return;
  }
  fill_history_list(w);
}

void open_operator_page(MainWindow& w, std::uint8_t page) {
  if (!has_operator_login(w)) {
    // Remembers the page asked for before the login page takes its place.
    w.login_return_page = page;
    open_login_page(w, op::validate_login_server_url(w.server), false);
    return;
  }
  if (page == kAddressBook) {
    open_address_book(w, false, std::nullopt);
    return;
  }
  if (page == kHistoryPage) {
    // Without this the list would still be limited to the one PC viewed before.
    w.book.detail.reset();
    set_text(w, 191, "이 상담원 PC의 접속 이력");
    // Rows and items are emptied together, so fill_history_list finds no earlier selection to
    // carry over.
    w.history_rows.clear();
    SendMessageW(control(w, 186), LVM_DELETEALLITEMS, 0, 0);
    w.history_detail = false;
    show_page(w, kHistoryPage);
    fill_history_list(w);
    return;
  }
  show_page(w, kOperatorHome);
}

// ---------------------------------------------------------------------------------------------
// Status

static void apply_view(MainWindow& w, const StatusView& view) {
  if (view.relayout_request_card) {
    // Set before the placement below, which reads it to choose between the card's and the table's
    // rectangles. The five ids are those of kRequestCard.
    w.request_card_shown = view.single_request;
    const std::uint32_t dpi = window_dpi(w.hwnd);
    for (std::uint32_t id : {134u, 135u, 136u, 137u, 258u}) place_control_now(w, *find_control(id), dpi);
    InvalidateRect(w.hwnd, nullptr, TRUE);
  }
  for (const auto& [id, c] : view.controls) {
    // Each property is optional; one without a value leaves the control as it is.
    if (c.text) set_text(w, id, *c.text);
    if (c.enabled) ui::enable_control(w.hwnd, static_cast<int>(id), *c.enabled);
    if (c.visible) show_control(w, id, *c.visible);
  }
}

void refresh_status(MainWindow& w) {
  if (!w.session) return;
  StatusInputs in;
  // The inputs hold a pointer to w.snapshot, not a copy, so they must not outlive this call.
  in.snapshot = &w.snapshot;
  in.page = w.page;
  in.installed = w.setup->installed;
  in.selected = w.selected_participant;
  in.file_offer = w.file_offer;
  in.last_code = w.last_code;
  in.stop_requested = w.stop_requested;
  in.closing = w.close_pending;
  in.invite = w.session_mark;
  in.hosting = w.session->hosting;
  in.password_access = w.session->password_access;
  in.operator_login_saved = has_operator_login(w);
  in.request_card_shown = w.request_card_shown;
  apply_view(w, window::refresh_status(in));
}

void fill_participants(MainWindow& w) {
  const ParticipantList list = fill_participant_list(w.snapshot, w.selected_participant);
  const HWND box = control(w, 133);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : list.items) {
    const std::wstring wide = widen(item, false);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  // Emptying the box dropped its selection. Setting it from code sends no CBN_SELCHANGE, so the
  // chosen participant is stored by hand below.
  SendMessageW(box, CB_SETCURSEL, list.index, 0);
  w.selected_participant = list.selected;
}

}  // namespace qb::window
