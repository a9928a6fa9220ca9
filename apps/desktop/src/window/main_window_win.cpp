#include "window/main_window_win.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/dpi_scale.h"
#include "base/signaling_url.h"
#include "base/white_space.h"
#include "base/random.h"
#include "base/utf8_path.h"
#include "files/file_dialogs.h"
#include "profile/password.h"
#include "call/session_event.h"
#include "base/wide_string.h"
#include "operator/login.h"
#include "operator/login_win.h"
#include "profile/device.h"
#include "profile/atomic_file.h"
#include "profile/file_lock.h"
#include "profile/profile_dir.h"
#include "ui/native/control_text_win.h"
#include "ui/native/fonts_win.h"
#include "ui/native/owner_button_win.h"
#include "ui/native/window_icons_win.h"
#include "profile/contacts.h"
#include "profile/history.h"
#include "window/history_rows.h"
#include "window/page_actions.h"
#include "window/page_table.h"
#include "window/placement.h"
#include "window/session_retry.h"
#include "window/status_view.h"

namespace qb::window {
namespace {

static_assert(style::kChild == WS_CHILD && style::kVisible == WS_VISIBLE && style::kTabStop == WS_TABSTOP &&
              style::kVScroll == WS_VSCROLL && style::kExClientEdge == WS_EX_CLIENTEDGE);
static_assert(style::kStaticRight == SS_RIGHT && style::kStaticOwnerDraw == SS_OWNERDRAW &&
              style::kStaticNoPrefix == SS_NOPREFIX && style::kStaticEndEllipsis == SS_ENDELLIPSIS);
static_assert(style::kButtonAutoCheckBox == BS_AUTOCHECKBOX && style::kButtonOwnerDraw == BS_OWNERDRAW);
static_assert(style::kEditMultiline == ES_MULTILINE && style::kEditPassword == ES_PASSWORD &&
              style::kEditAutoVScroll == ES_AUTOVSCROLL && style::kEditAutoHScroll == ES_AUTOHSCROLL &&
              style::kEditReadOnly == ES_READONLY && style::kEditWantReturn == ES_WANTRETURN);
static_assert(style::kComboDropDownList == CBS_DROPDOWNLIST && style::kListReport == LVS_REPORT &&
              style::kListSingleSel == LVS_SINGLESEL && style::kListShowSelAlways == LVS_SHOWSELALWAYS &&
              style::kScrollVert == SBS_VERT);

constexpr UINT kCommandMessage = WM_APP + 1;
constexpr UINT kDpiMessage = WM_APP + 2;
constexpr UINT kHistorySelectionMessage = WM_APP + 4;
constexpr UINT kAccountMessage = WM_APP + 5;
constexpr UINT kDropMessage = WM_APP + 6;
constexpr UINT kLoginCheckMessage = WM_APP + 7;
constexpr UINT kRestoreMessage = WM_APP + 13;
constexpr UINT kCloseForInstallMessage = WM_APP + 14;
constexpr UINT kViewerOpenedMessage = WM_APP + 30;
constexpr UINT_PTR kSessionTimer = 1;
constexpr UINT_PTR kLoginTimer = 2;

constexpr COLORREF kWhite = 0xFFFFFF, kSidebar = 0x562F19, kSidebarLine = 0x77503A, kLine = 0xE7D5CA,
                   kStatusBand = 0xFBF6F3, kCard = 0xFFF0E8, kSidebarText = 0xFFC8A6, kDarkText = 0x4D2B17,
                   kText = 0x785946, kAccent = 0xC45924;

// What an account job hands back to the window: a new login, a text for the status line, or
// the job's failure.
struct AccountOutcome {
  std::optional<op::Login> login;
  std::string text;
  std::optional<Error> error;
};

// The running session as the window holds it.
struct SessionHandle {
  std::optional<profile::FileLock> listener_lock;
  std::optional<std::string> pc_id;
  call::SessionSender commands;
  StopSender stop;
  WatchReceiver<call::SessionSnapshot> snapshots;
  WatchReceiver<std::optional<std::string>> end;  // the end text, once the task has ended
  bool hosting = false;
  bool password_access = false;
};

struct MainWindow {
  const MainWindowSetup* setup = nullptr;
  HWND hwnd = nullptr;
  ui::FontSet fonts;
  std::string server;
  call::SessionSnapshot snapshot;
  std::optional<SessionHandle> session;
  std::optional<QueueReceiver<AccountOutcome>> account_job;
  std::string login_origin;
  std::optional<std::string> last_code;
  std::optional<std::string> selected_participant;
  std::optional<PendingOffer> file_offer;
  std::optional<std::pair<std::string, std::string>> saved_password_key;
  std::vector<profile::History> history_rows;
  bool history_detail = false;
  HWND viewer_window = nullptr;
  bool hosting_stopped = false, connect_after_login = false, fixed_id_mode = false, session_mark = false,
       stop_requested = false, close_pending = false, request_card_shown = false;
  std::uint8_t login_return_page = kOperatorHome, home_page = kHostHome, page = kHostHome;
};

HWND control(const MainWindow& w, std::uint32_t id) { return GetDlgItem(w.hwnd, static_cast<int>(id)); }

void set_text(const MainWindow& w, std::uint32_t id, std::string_view text) {
  ui::set_control_text(w.hwnd, static_cast<int>(id), text);
}

void show_control(const MainWindow& w, std::uint32_t id, bool visible) {
  const HWND c = control(w, id);
  if (c == nullptr) return;
  const bool now = (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  if (now != visible) ShowWindow(c, visible ? SW_SHOWNA : SW_HIDE);
}

void set_status(const MainWindow& w, std::string_view text) { set_text(w, 103, text); }

std::uint32_t window_dpi(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 96 : dpi;
}

std::string origin_text(const std::string& server) { return validate_signaling_url(server).origin(); }

bool has_operator_login(const MainWindow& w) {
  if (w.setup->installed) return false;
  try {
    return op::load_operator_session(op::validate_login_server_url(w.server)).has_value();
  } catch (const Error&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Placement and pages

PlacementState placement_state(const MainWindow& w) {
  return {w.page, false, w.request_card_shown};
}

void place_control_now(MainWindow& w, const ControlSpec& spec, std::uint32_t dpi) {
  const Placement p = place_control(spec, dpi, placement_state(w));
  const HWND c = control(w, spec.id);
  ui::apply_control_font(w.fonts, c, p.font);
  MoveWindow(c, p.rect.x, p.rect.y, p.rect.w, p.rect.h, TRUE);
}

void relayout_for_dpi(MainWindow& w) {
  const std::uint32_t dpi = window_dpi(w.hwnd);
  const HWND list = control(w, 186);
  for (int column = 0; column < 4; ++column) {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, column, history_column_width(column, dpi));
  }
  for (const ControlSpec& spec : control_table()) place_control_now(w, spec, dpi);
}

void check_login_state(MainWindow& w);
void set_id_mode(MainWindow& w, bool fixed);

void show_page(MainWindow& w, std::uint8_t page) {
  DragAcceptFiles(w.hwnd, page == kSessionPage);
  if (w.page == kAccessSettings && page != kAccessSettings) {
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
  SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, page);

  const bool hosting = w.session && w.session->hosting;
  const SidebarState state{.session = w.session.has_value(),
                           .hosting = hosting,
                           .installed = w.setup->installed,
                           .holds_session_target = false,
                           .keeps_last_target = false};
  for (const ControlSpec& spec : control_table()) {
    if (const std::optional<bool> shown = shown_on_page(spec, page, state)) show_control(w, spec.id, *shown);
  }
  set_text(w, 101, w.session ? "현재 상담" : "내 PC  ·  v0.9.1");
  set_text(w, 254, hosting ? "지원 상태" : "원격 상담");
  set_text(w, 253, page_title(page, hosting, w.setup->installed));
  set_text(w, 102, page == kHostHome && !w.session ? "연결 전" : "");
  set_status(w, "");
  const std::uint32_t dpi = window_dpi(w.hwnd);
  place_control_now(w, *find_control(121), dpi);
  place_control_now(w, *find_control(103), dpi);

  if (page == kHostHome) {
    std::string name = "내 PC";
    wchar_t buffer[256];
    const DWORD n = GetEnvironmentVariableW(L"COMPUTERNAME", buffer, 256);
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
  if (w.page != page) return;
  if (page == kOperatorHome) {
    set_id_mode(w, w.fixed_id_mode);
    show_control(w, 271, false);
  }
  InvalidateRect(w.hwnd, nullptr, TRUE);
  for (std::uint32_t id : {250u, 251u, 158u, 157u, 185u, 254u, 188u, 255u}) InvalidateRect(control(w, id), nullptr, FALSE);
  SetFocus(control(w, page_focus(page, previous)));
}

void check_login_state(MainWindow& w) {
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
    set_text(w, 122, "");
    set_text(w, 156, "");
    show_page(w, kHostHome);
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
    const bool fixed = target[0] == 'D' || target[0] == 'd';
    if (fixed != w.fixed_id_mode) set_id_mode(w, fixed);
  }
  const std::pair<std::string, std::string> key{w.server, target};
  if (!force && w.saved_password_key == key) return;
  bool saved = false;
  if (profile::matches_fixed_pc_id(target)) {
    const std::string origin = origin_text(w.server);
    for (const profile::Contact& c : profile::load_contacts()) {
      if (c.server == origin && c.address == target && c.saved_login) saved = true;
    }
  }
  w.saved_password_key = key;
  SendMessageW(control(w, 179), BM_SETCHECK, saved ? BST_CHECKED : BST_UNCHECKED, 0);
  set_text(w, 173, saved ? "저장된 비밀번호 사용" : "접속 비밀번호 (선택)");
}

void update_history_detail(MainWindow& w) {
  const LRESULT index = SendMessageW(control(w, 186), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  const profile::History* row =
      index >= 0 && static_cast<std::size_t>(index) < w.history_rows.size() ? &w.history_rows[static_cast<std::size_t>(index)] : nullptr;
  ui::enable_control(w.hwnd, 270, row != nullptr || w.history_detail);
  set_text(w, 270, w.history_detail ? "상담 목록" : "상세 기록");
  ui::enable_control(w.hwnd, 274, row != nullptr);
  set_text(w, 274, row && !row->note.empty() ? "메모 보기 · 수정" : "메모 작성");
  set_text(w, 198, history_detail_line(row, !w.history_rows.empty()));
}

void set_list_text(HWND list, int row, int column, const std::string& text) {
  std::wstring wide = widen(text, false);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = wide.data();
  SendMessageW(list, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, column == 0 ? 0 : row, reinterpret_cast<LPARAM>(&item));
}

void fill_history_list(MainWindow& w) {
  const HWND list = control(w, 186);
  const LRESULT index = SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
  std::optional<profile::History> remembered;
  if (index >= 0 && static_cast<std::size_t>(index) < w.history_rows.size()) remembered = w.history_rows[static_cast<std::size_t>(index)];
  const HistoryList shown = history_list(profile::load_history(), w.history_detail, remembered);
  w.history_rows = shown.rows;
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t i = 0; i < shown.rows.size(); ++i) {
    const profile::History& h = shown.rows[i];
    const int row = static_cast<int>(i);
    set_list_text(list, row, 0, h.time);
    set_list_text(list, row, 1, h.computer.empty() ? h.address : h.computer);
    set_list_text(list, row, 2, h.agent);
    set_list_text(list, row, 3, h.event);
  }
  if (shown.selected) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, *shown.selected, reinterpret_cast<LPARAM>(&state));
  }
  update_history_detail(w);
}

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
    w.login_return_page = page;
    open_login_page(w, op::validate_login_server_url(w.server), false);
    return;
  }
  if (page == kHistoryPage) {
    set_text(w, 191, "이 상담원 PC의 접속 이력");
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

void apply_view(MainWindow& w, const StatusView& view) {
  if (view.relayout_request_card) {
    w.request_card_shown = view.single_request;
    const std::uint32_t dpi = window_dpi(w.hwnd);
    for (std::uint32_t id : {134u, 135u, 136u, 137u, 258u}) place_control_now(w, *find_control(id), dpi);
    InvalidateRect(w.hwnd, nullptr, TRUE);
  }
  for (const auto& [id, c] : view.controls) {
    if (c.text) set_text(w, id, *c.text);
    if (c.enabled) ui::enable_control(w.hwnd, static_cast<int>(id), *c.enabled);
    if (c.visible) show_control(w, id, *c.visible);
  }
}

void refresh_status(MainWindow& w) {
  if (!w.session) return;
  StatusInputs in;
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
  SendMessageW(box, CB_SETCURSEL, list.index, 0);
  w.selected_participant = list.selected;
}

// ---------------------------------------------------------------------------------------------
// The session

AttemptError error_kind(const std::exception_ptr& e, std::string& text) {
  if (!e) return AttemptError::none;
  try {
    std::rethrow_exception(e);
  } catch (const NetworkLost& n) {
    text = n.message();
    return AttemptError::network_lost;
  } catch (const OperatorUnavailable& o) {
    text = o.message();
    return AttemptError::operator_unavailable;
  } catch (const Error& other) {
    text = other.message();
  } catch (const std::exception& other) {
    text = other.what();
  }
  return AttemptError::other;
}

profile::Password duplicate(const profile::Password& p) {
  profile::Password copy;
  copy.salt = p.salt;
  copy.key = SecretBytes(p.key.data(), p.key.size());
  return copy;
}

// Each attempt gets its own copy: the connection wipes the secrets it was given.
SessionRequest duplicate(const SessionRequest& r) {
  SessionRequest copy;
  copy.host = r.host;
  copy.target = r.target;
  copy.server = r.server;
  copy.password = SecretString(r.password.view());
  if (r.device) {
    profile::DeviceIdentity identity;
    identity.secret = SecretString(r.device->secret.view());
    if (r.device->password) identity.password = duplicate(*r.device->password);
    copy.device = std::move(identity);
  }
  if (r.saved_password) copy.saved_password = duplicate(*r.saved_password);
  copy.remember_password = r.remember_password;
  copy.label = r.label;
  return copy;
}

// One pass per connection attempt; reports to the window only through the snapshot cell and the
// end cell, which the window reads on its timer.
Task<> run_session_task(SessionRunner runner, SessionRequest base, call::SessionSender commands,
                        call::SessionReceiver queue, StopReceiver stop, StopSender stopper,
                        std::shared_ptr<WatchSender<call::SessionSnapshot>> snapshots,
                        WatchSender<std::optional<std::string>> end, void* hwnd) {
  SessionRetry retry(base.host);
  std::string end_text = SessionRetry::stopped_text();
  while (true) {
    if (stop.get()) break;
    SessionRequest request = duplicate(base);
    Task<> attempt_task = runner(std::move(request), commands, queue, stop, stopper, snapshots, hwnd);
    std::exception_ptr failure = co_await catching(std::move(attempt_task));
    const call::SessionSnapshot last = snapshots->get();
    AttemptEnd attempt;
    attempt.error = error_kind(failure, attempt.error_text);
    attempt.stopped = stop.get();
    attempt.code_empty = last.access_code.empty();
    attempt.any_viewing = std::any_of(last.rows.begin(), last.rows.end(), [](const call::SnapshotRow& r) { return r.input_open; });
    attempt.reconnect_target = last.target_pc_id;
    attempt.now = Clock::now();
    const RetryDecision decision = retry.after_attempt(attempt);
    if (!decision.retry) {
      end_text = decision.text;
      break;
    }
    if (decision.target) base.target = *decision.target;
    call::SessionSnapshot waiting;
    waiting.notice = decision.text;
    waiting.clipboard_off = last.clipboard_off;
    waiting.paused = last.paused;
    waiting.contact_label = last.contact_label;
    snapshots->send(std::move(waiting));
    Task<> sleeping = sleep_for(decision.delay);
    Task<> stopping = stop.wait_for_change();
    co_await (std::move(sleeping) || std::move(stopping));
    if (stop.get()) break;
    while (queue.try_recv()) {
    }
    retry.after_wait();
  }
  end.send(end_text);
  PostMessageW(static_cast<HWND>(hwnd), WM_NULL, 0, 0);
}

void start_session(MainWindow& w, bool hosting) {
  if (!hosting && w.setup->installed) throw Error("설치형 호스트에서는 고객 연결만 받습니다.");
  if (!hosting && w.account_job) throw Error("진행 중인 계정 작업을 먼저 완료하세요.");
  if (w.session) return;
  const std::string target = read_target_id(ui::get_control_text(control(w, 122)));
  if (!hosting && !is_connect_target(target)) {
    SetFocus(control(w, 122));
    throw Error(std::string(target_error(w.fixed_id_mode)));
  }
  const std::string origin = origin_text(w.server);
  SessionRequest request;
  request.host = hosting;
  request.server = origin;
  SessionHandle handle;
  handle.hosting = hosting;
  if (!hosting) {
    const std::string login_origin = op::validate_login_server_url(origin);
    if (!op::load_operator_session(login_origin)) {
      w.login_return_page = kOperatorHome;
      open_login_page(w, login_origin, true);
      return;
    }
    update_saved_password_hint(w, false);
    request.target = target;
    std::string typed = ui::get_control_text(control(w, 156));
    request.password = SecretString(typed);
    wipe_string(typed);
    const bool save_checked = SendMessageW(control(w, 179), BM_GETCHECK, 0, 0) == BST_CHECKED;
    request.remember_password = save_checked && !request.password.empty();
    request.label = target;
    if (profile::matches_fixed_pc_id(target) || target.starts_with("D-")) {
      const std::vector<profile::Contact> contacts = profile::load_contacts();
      const auto contact = std::find_if(contacts.begin(), contacts.end(), [&](const profile::Contact& c) {
        return c.address == target && c.server == origin;
      });
      if (contact != contacts.end()) {
        request.label = profile::short_pc_id_suffix(*contact, contacts, 44);
        if (save_checked && request.password.empty()) request.saved_password = profile::decode_saved_login(*contact);
      }
    }
  } else {
    handle.listener_lock = profile::acquire_listener_lock();
    profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
    const std::string pc_id = profile::derive_fixed_pc_id(identity.secret.view(), origin);
    handle.pc_id = pc_id;
    handle.password_access = identity.password.has_value();
    std::optional<std::string> reused;
    try {
      std::ifstream in(profile::profile_dir() / "phone.bin", std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      if (in) reused = reused_access_code(text.str(), pc_id);
    } catch (const Error&) {
    }
    w.last_code = reused;
    if (w.setup->installed && !identity.password) throw Error("먼저 비밀번호 접속을 설정하세요.");
    request.device = std::move(identity);
  }
  const std::string label = request.label;
  w.hosting_stopped = false;
  set_text(w, 156, "");
  auto [commands, queue] = call::new_session_queue();
  auto [stop_tx, stop_rx] = make_stop_signal();
  w.snapshot = call::SessionSnapshot{};
  auto [snapshot_tx, snapshot_rx] = make_watch<call::SessionSnapshot>(w.snapshot);
  auto [end_tx, end_rx] = make_watch<std::optional<std::string>>(std::nullopt);
  if (SetTimer(w.hwnd, kSessionTimer, 150, nullptr) == 0) throw Error("상담 상태를 갱신할 수 없습니다.");
  handle.commands = commands;
  handle.stop = stop_tx;
  handle.snapshots = snapshot_rx;
  handle.end = end_rx;
  w.session = std::move(handle);
  w.selected_participant.reset();
  w.stop_requested = false;
  spawn_task(w.setup->runtime,
             run_session_task(w.setup->run_session, std::move(request), commands, std::move(queue), stop_rx, stop_tx,
                              std::make_shared<WatchSender<call::SessionSnapshot>>(std::move(snapshot_tx)),
                              std::move(end_tx), w.hwnd));
  const std::wstring title = hosting ? L"Quillbeam · 지원받기" : widen("Quillbeam · " + label + " · 지원하기");
  SetWindowTextW(w.hwnd, title.c_str());
  set_text(w, 142, "지원 종료");
  show_page(w, kSessionPage);
  fill_participants(w);
  refresh_status(w);
}

void signal_session_stop(SessionHandle& session) { session.stop.send(true); }

// The participant list shows a row by its id, name and state label, so only those changes refill it.
bool same_participants(const call::SessionSnapshot& a, const call::SessionSnapshot& b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    if (a.rows[i].id != b.rows[i].id || participant_item(a.rows[i], a.paused) != participant_item(b.rows[i], b.paused)) {
      return false;
    }
  }
  return true;
}

// The ended session winds the window back to its home page with the end text.
void end_session(MainWindow& w, const std::string& notice) {
  const std::string end_text = notice.empty() ? "연결이 종료되었습니다." : notice;
  const bool hosting = w.session->hosting;
  w.session.reset();
  KillTimer(w.hwnd, kSessionTimer);
  w.viewer_window = nullptr;
  w.session_mark = false;
  if (w.close_pending) {
    PostMessageW(w.hwnd, kCommandMessage, kCloseCommandId, 0);
    return;
  }
  if (!hosting && (w.snapshot.contact_label || w.stop_requested)) {
    w.fixed_id_mode = false;
    set_text(w, 122, "");
  }
  set_text(w, 156, "");
  w.snapshot = call::SessionSnapshot{};
  w.selected_participant.reset();
  w.stop_requested = false;
  w.request_card_shown = false;
  SetWindowTextW(w.hwnd, L"Quillbeam · 원격 지원");
  show_page(w, !hosting && has_operator_login(w) ? kOperatorHome : kHostHome);
  if (!hosting) ShowWindow(w.hwnd, SW_RESTORE);
  set_status(w, end_text);
}

// phone.bin keeps the issued code for this PC ID, so that a restart can show it while offline.
void remember_code(MainWindow& w) {
  const call::SessionSnapshot& s = w.snapshot;
  if (!w.session->hosting || !s.stable || s.access_code.empty() || !w.session->pc_id) return;
  if (w.last_code == s.access_code) return;
  w.last_code = s.access_code;
  try {
    const std::string text = "[\"" + *w.session->pc_id + "\",\"" + s.access_code + "\"]";
    const profile::FileLock lock = profile::lock_profile();
    profile::write_file_atomic(profile::profile_dir() / "phone.bin", text);
  } catch (const Error&) {
    set_status(w, "오프라인 코드 표시를 저장하지 못했습니다.");
  }
}

// Timer 1: a new snapshot is shown; an ended session winds the window back.
void on_session_tick(MainWindow& w) {
  if (!w.session) {
    KillTimer(w.hwnd, kSessionTimer);
    return;
  }
  if (const std::optional<std::string> ended = w.session->end.get()) {
    end_session(w, *ended);
    return;
  }
  if (!w.session->snapshots.has_changed()) return;
  call::SessionSnapshot next = w.session->snapshots.borrow_and_update();
  const auto requested = [](const call::SnapshotRow& r) { return r.is_request; };
  if (w.session->hosting && w.page == kSessionPage &&
      std::none_of(w.snapshot.rows.begin(), w.snapshot.rows.end(), requested)) {
    const auto first = std::find_if(next.rows.begin(), next.rows.end(), requested);
    if (first != next.rows.end()) {
      w.selected_participant = first->id;
      ShowWindow(w.hwnd, SW_RESTORE);
    }
  }
  const bool same = same_participants(w.snapshot, next);
  w.snapshot = std::move(next);
  remember_code(w);
  if (!same) {
    if (w.session->hosting) {
      const bool controlled = std::any_of(w.snapshot.rows.begin(), w.snapshot.rows.end(),
                                          [](const call::SnapshotRow& r) { return r.has_control; });
      SetWindowTextW(w.hwnd, controlled ? L"Quillbeam · 원격 제어 중 · 열어서 중지" : L"Quillbeam · 지원받기");
    }
    fill_participants(w);
  }
  refresh_status(w);
}

// ---------------------------------------------------------------------------------------------
// Commands

void send_session_command(MainWindow& w, std::string_view word) {
  if (!w.session) return;
  call::event::Command command{command_line(word, w.selected_participant)};
  if (w.session->commands.try_send(call::SessionEvent(std::move(command))) != SendStatus::Ok) {
    throw Error("요청을 전달하지 못했습니다. 다시 시도하세요.");
  }
}

void broadcast_login_check() {
  for (HWND w = FindWindowW(L"Quillbeam.Main", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"Quillbeam.Main", nullptr)) {
    PostMessageW(w, kLoginCheckMessage, 0, 0);
  }
}

// The blocking job runs off the window's thread; its outcome waits in a one-entry channel and
// WM_APP+5 tells the window, unless the window has abandoned the job.
void start_account_job(MainWindow& w, bool login, std::string origin, std::string email, SecretString password) {
  auto [tx, rx] = make_queue<AccountOutcome>(1);
  w.account_job = std::move(rx);
  HWND hwnd = w.hwnd;
  spawn_blocking([tx = std::move(tx), login, origin = std::move(origin), email = std::move(email),
                  password = std::make_shared<SecretString>(std::move(password)), hwnd]() mutable {
    AccountOutcome outcome;
    try {
      if (login) {
        outcome.login = op::login_operator(origin, email, std::move(*password));
      } else {
        outcome.text = op::logout_operator(origin);
      }
    } catch (const Error& e) {
      outcome.error = e;
    }
    if (tx.try_send(std::move(outcome)) == SendStatus::Ok) PostMessageW(hwnd, kAccountMessage, 0, 0);
  });
}

void enable_login_inputs(MainWindow& w, bool enabled) {
  for (std::uint32_t id : {223u, 225u, 226u}) ui::enable_control(w.hwnd, static_cast<int>(id), enabled);
}

void on_account_outcome(MainWindow& w) {
  if (!w.account_job) return;
  std::optional<AccountOutcome> outcome = w.account_job->try_recv();
  if (!outcome) return;
  w.account_job.reset();
  if (w.page == kLoginPage) {
    enable_login_inputs(w, true);
    SetFocus(control(w, 225));
  } else {
    check_login_state(w);
    broadcast_login_check();
  }
  if (outcome->error) {
    set_status(w, outcome->error->message());
    return;
  }
  if (!outcome->login) {
    set_status(w, outcome->text);
    return;
  }
  op::store_operator_session(*outcome->login);
  broadcast_login_check();
  open_operator_page(w, w.login_return_page);
  if (w.connect_after_login) {
    w.connect_after_login = false;
    start_session(w, false);
  }
}

struct CommandOutcome {
  bool keep_running = true;
  std::optional<Error> error;
};

// Access settings (158): this PC's fixed PC ID and whether operators may enter by password.
void open_access_settings(MainWindow& w) {
  const profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
  show_page(w, kAccessSettings);
  const std::string pc_id = profile::derive_fixed_pc_id(identity.secret.view(), origin_text(w.server));
  set_text(w, 165, "내 PC ID   " + pc_id);
  if (identity.password) {
    set_text(w, 172, "사용 중 · 비밀번호로 접속한 상담원이 화면을 제어하고 파일을 복사할 수 있습니다.");
  } else {
    set_text(w, 172, "사용 안 함 · 켜면 비밀번호로 접속한 상담원이 화면을 제어하고 파일을 복사할 수 있습니다.");
  }
  ui::enable_control(w.hwnd, 169, identity.password.has_value());
}

// 168: the typed password becomes the device password and the PC starts listening.
void password_access_on(MainWindow& w) {
  std::string password = ui::get_control_text(control(w, 166));
  std::string repeated = ui::get_control_text(control(w, 167));
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      wipe_string(a);
      wipe_string(b);
    }
  } wipe{password, repeated};
  check_new_password(password, repeated);
  profile::FileLock lock = profile::acquire_listener_lock();
  profile::Password record = profile::hash_device_password(SecretString(password), random_bytes_16());
  profile::load_device_identity(profile::PasswordUpdate::Set(std::move(record)));
  lock.close();
  show_page(w, kHostHome);
  start_session(w, true);
}

void password_access_off(MainWindow& w) {
  profile::FileLock lock = profile::acquire_listener_lock();
  profile::load_device_identity(profile::PasswordUpdate::Clear());
  show_page(w, kHostHome);
  set_status(w, "비밀번호 접속을 껐습니다.");
}

// The notices are written as a new file: the save dialog never offers to replace one, and a name
// that is taken asks for another.
void save_notices(MainWindow& w) {
  while (true) {
    const std::optional<std::filesystem::path> path =
        files::pick_file(w.hwnd, true, "오픈소스 고지 저장", "Quillbeam-licenses.zip", false);
    if (!path) return;
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) {
      w.setup->save_notices(path_to_utf8(*path));
      set_status(w, "오픈소스 고지 ZIP을 저장했습니다.");
      return;
    }
    set_status(w, "같은 이름의 파일이 있습니다. 새 이름을 입력하세요.");
  }
}

void send_file_request(MainWindow& w, const std::string& peer, call::event::FileRequestKind request) {
  if (!w.session) throw Error("연결이 종료되었습니다.");
  call::event::FileRequest entry{peer, std::move(request)};
  if (w.session->commands.try_send(call::SessionEvent(std::move(entry))) != SendStatus::Ok) {
    throw Error("파일 요청을 전달할 수 없습니다.");
  }
}

// While hosting, the session knows that a local dialog is open, so that it does not take the
// dialog for the customer's absence; "dialog-closed" follows whatever happens.
struct LocalDialog {
  explicit LocalDialog(MainWindow& w) : w_(w) {
    if (!w.session || !w.session->hosting) return;
    if (w.session->commands.try_send(call::SessionEvent(call::event::Command{"local-dialog"})) != SendStatus::Ok) {
      throw Error("잠시 뒤 다시 시도하세요.");
    }
    open_ = true;
  }
  ~LocalDialog() {
    if (open_ && w_.session) w_.session->commands.try_send(call::SessionEvent(call::event::Command{"dialog-closed"}));
  }
  MainWindow& w_;
  bool open_ = false;
};

void request_file_transfer(MainWindow& w, std::uint32_t id) {
  const call::SnapshotRow* row = selected_participant_row(w.snapshot, w.selected_participant);
  if (!w.session || !row || !row->files_open) return;
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  const std::string peer = row->id;
  const auto single = row->incoming_offer;
  const auto batch = row->batch_offer;
  const std::string name = row->name;
  LocalDialog dialog(w);
  const HWND owner = w.viewer_window != nullptr && IsWindow(w.viewer_window) ? w.viewer_window : w.hwnd;
  if (id == 139) {
    const auto paths = files::file_dialog(owner, false, true, "보낼 파일 선택", "");
    if (paths) send_file_request(w, peer, call::event::SendFiles{*paths});
    return;
  }
  if (id == 203) {
    const auto folder = files::pick_folder(owner, "보낼 폴더 선택");
    if (folder) send_file_request(w, peer, call::event::SendFiles{{*folder}});
    return;
  }
  if (batch) {
    if (!row->one_step && owner == w.hwnd) {
      w.file_offer = PendingOffer{peer, batch};
      show_page(w, kReceiveFilesPage);
      w.file_offer = PendingOffer{peer, batch};
      set_text(w, 205, name + " · " + batch->summary);
      set_text(w, 206, batch->list);
      refresh_status(w);
      return;
    }
    const auto folder = files::pick_folder(owner, "받을 폴더 선택 · " + batch->summary);
    if (folder) send_file_request(w, peer, call::event::AcceptBatch{batch, *folder});
    return;
  }
  if (single) {
    const std::optional<std::string> suggestion = suggested_save_name(single->name);
    const auto path = files::pick_file(owner, true, "받을 파일 저장", suggestion.value_or(""));
    if (path) send_file_request(w, peer, call::event::ReceiveOffer{single, *path});
    return;
  }
  throw Error("받을 파일이 없습니다.");
}

void receive_batch_to_folder(MainWindow& w) {
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  if (!w.file_offer) return;
  const PendingOffer offer = *w.file_offer;
  LocalDialog dialog(w);
  const auto folder = files::pick_folder(w.hwnd, "이 폴더에 목록의 모든 항목 받기");
  if (!folder) return;
  send_file_request(w, offer.participant, call::event::AcceptBatch{offer.offer, *folder});
  show_page(w, kSessionPage);
  refresh_status(w);
}

void start_new_window() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) throw Error("새 상담 창을 열 수 없습니다.");
  std::wstring command = L"\"" + std::wstring(exe, n) + L"\" --support";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    throw Error::from_os("새 상담 창을 열 수 없습니다.", GetLastError());
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void handle_click(MainWindow& w, std::uint32_t id) {
  const call::SnapshotRow* sel = selected_participant_row(w.snapshot, w.selected_participant);
  const bool hosting = w.session && w.session->hosting;
  const bool page1 = w.page == kSessionPage;
  if (page1 && !w.setup->installed && w.snapshot.rows.empty() && hosting && w.session->snapshots.get().rows.empty() &&
      (id == 157 || id == 158 || id == 185 || id == 251 || id == 121)) {
    signal_session_stop(*w.session);
    w.session.reset();
    KillTimer(w.hwnd, kSessionTimer);
    SetWindowTextW(w.hwnd, L"Quillbeam · 원격 지원");
    w.snapshot = call::SessionSnapshot{};
    show_page(w, kHostHome);
  }
  if (w.page == kLoginPage && (id == 157 || id == 158 || id == 185 || id == 250 || id == 251)) {
    w.account_job.reset();
    w.connect_after_login = false;
  }
  switch (id) {
    case 250:
      if (!w.session) {
        show_page(w, kHostHome);
        if (!w.hosting_stopped) start_session(w, true);
      }
      return;
    case 251: case 121: case 157: case 185:
      if (!w.session && !w.setup->installed && !w.account_job) open_operator_page(w, id == 185 ? kHistoryPage : kOperatorHome);
      return;
    case 111: case 259:
      if (w.page == kOperatorHome) {
        if ((id == 259) != w.fixed_id_mode) {
          set_text(w, 122, "");
          set_text(w, 156, "");
          set_status(w, "");
          set_id_mode(w, id == 259);
          update_saved_password_hint(w, true);
        }
        SetFocus(control(w, 122));
      }
      return;
    case 179:
      if (w.page == kOperatorHome && SendMessageW(control(w, 179), BM_GETCHECK, 0, 0) != BST_CHECKED) {
        if (w.saved_password_key && profile::matches_fixed_pc_id(w.saved_password_key->second)) {
          profile::clear_saved_login(origin_text(w.saved_password_key->first), w.saved_password_key->second);
        }
        set_text(w, 173, "접속 비밀번호 (선택)");
      }
      return;
    case 187:
      if (w.page == kHistoryPage) {
        if (w.history_detail) {
          toggle_history_detail(w);
        } else {
          show_page(w, w.home_page);
        }
      }
      return;
    case 270:
      if (w.page == kHistoryPage) toggle_history_detail(w);
      return;
    case 202:
      if (!w.session && !w.account_job) {
        const std::string origin = op::validate_login_server_url(w.server);
        ui::enable_control(w.hwnd, 202, false);
        set_text(w, 156, "");
        set_status(w, "로그아웃 중입니다.");
        start_account_job(w, false, origin, "", SecretString());
      }
      return;
    case 142:
      if (w.session) {
        w.hosting_stopped = w.session->hosting;
        signal_session_stop(*w.session);
        w.stop_requested = true;
        refresh_status(w);
      }
      return;
    case 120:
      if (w.page == kHostHome) start_session(w, true);
      return;
    case 123:
      if (w.page == kOperatorHome && !read_target_id(ui::get_control_text(control(w, 122))).empty()) start_session(w, false);
      return;
    case 226:
      if (w.page == kLoginPage && !w.account_job) {
        const std::string email(trim_white_space(ui::get_control_text(control(w, 223))));
        if (email.empty()) throw Error("등록 이메일을 입력하세요.");
        std::string typed = ui::get_control_text(control(w, 225));
        if (typed.empty()) {
          SetFocus(control(w, 225));
          throw Error("상담원 비밀번호를 입력하세요.");
        }
        SecretString password(typed);
        wipe_string(typed);
        set_text(w, 225, "");
        enable_login_inputs(w, false);
        SetFocus(control(w, 227));
        set_status(w, "계정을 확인하고 있습니다…");
        start_account_job(w, true, w.login_origin, email, std::move(password));
      }
      return;
    case 158:
      if (!w.session) open_access_settings(w);
      return;
    case 105:
      save_notices(w);
      return;
    case 106:
      if (w.session && !w.session->hosting) start_new_window();
      return;
    case 188:
      if ((w.page == kSessionPage || w.page == kNotesPage) && w.session && !w.session->hosting) {
        show_page(w, kDiagnosticsPage);
        refresh_status(w);
      }
      return;
    case 168:
      if (w.page == kAccessSettings) password_access_on(w);
      return;
    case 169:
      if (w.page == kAccessSettings) password_access_off(w);
      return;
    case 170:
      if (w.page == kAccessSettings) {
        show_page(w, w.home_page);
        if (w.home_page == kHostHome && !w.hosting_stopped && !w.setup->installed) start_session(w, true);
      }
      return;
    case 194:
      if (w.page == kDiagnosticsPage && !w.snapshot.diagnostics_text.empty()) {
        ui::copy_text_to_clipboard(w.hwnd, w.snapshot.diagnostics_text);
        set_status(w, "최근 30초의 진단 기록을 복사했습니다.");
      }
      return;
    case 195:
      if (w.page == kDiagnosticsPage) {
        show_page(w, kSessionPage);
        refresh_status(w);
        SetFocus(control(w, 188));
      }
      return;
    case 207:
      if (w.page == kReceiveFilesPage) receive_batch_to_folder(w);
      return;
    case 208:
      if (w.page == kReceiveFilesPage) {
        show_page(w, kSessionPage);
        refresh_status(w);
      }
      return;
    case 254: case 255:
      if (w.session && (w.page == kDiagnosticsPage || w.page == kReceiveFilesPage || w.page == kNotesPage)) {
        show_page(w, kSessionPage);
        refresh_status(w);
      }
      break;
    case 227:
      if (w.page == kLoginPage) {
        w.account_job.reset();
        w.connect_after_login = false;
        show_page(w, w.home_page);
        if (w.home_page == kHostHome && !w.hosting_stopped) start_session(w, true);
      }
      return;
    default:
      break;
  }
  if (!page1) return;
  switch (id) {
    case 132:
      if (hosting && std::any_of(w.snapshot.rows.begin(), w.snapshot.rows.end(),
                                 [](const call::SnapshotRow& r) { return r.input_open; }) &&
          !w.session_mark && !w.snapshot.server_unstable) {
        w.session_mark = true;
        refresh_status(w);
      } else if (!w.snapshot.server_unstable && !w.snapshot.access_code.empty()) {
        if (w.snapshot.code_expiry && *w.snapshot.code_expiry == 0) {
          send_session_command(w, "renew");
        } else {
          ui::copy_text_to_clipboard(w.hwnd, w.snapshot.access_code);
          set_status(w, "접속 코드를 복사했습니다.");
        }
      }
      return;
    case 171:
      if (!w.snapshot.server_unstable && !w.snapshot.access_code.empty() && w.session && w.session->pc_id) {
        ui::copy_text_to_clipboard(w.hwnd, *w.session->pc_id);
        set_status(w, "고정 PC ID를 복사했습니다.");
      }
      return;
    case 136: case 137: {
      std::optional<ParticipantFlags> flags;
      if (sel) {
        flags = ParticipantFlags{sel->is_request, sel->media_wait.has_value(), sel->asks_control, sel->has_control,
                                 sel->grantable};
      }
      const std::string_view word = participant_command(id, hosting, flags);
      if (!word.empty()) send_session_command(w, word);
      return;
    }
    case 180: send_session_command(w, "pause"); return;
    case 269: send_session_command(w, w.snapshot.clipboard_off ? "clipboard-on" : "clipboard-off"); return;
    case 141: send_session_command(w, "cancel"); return;
    case 204: send_session_command(w, "retry"); return;
    case 254: SetFocus(control(w, 133)); return;
    case 255:
      SetFocus(control(w, sel && (sel->incoming_offer || sel->batch_offer) ? 140 : 139));
      return;
    case 139: case 140: case 203:
      request_file_transfer(w, id);
      return;
    case 281:
      if (w.snapshot.stable && !w.snapshot.renew_recent && !w.snapshot.server_unstable &&
          std::none_of(w.snapshot.rows.begin(), w.snapshot.rows.end(), [](const call::SnapshotRow& r) { return r.is_request; }) &&
          MessageBoxW(w.hwnd,
                      L"이전 번호로 새로 접속할 수 없게 됩니다.\n진행 중인 상담과 상담원이 저장한 PC 기록은 유지됩니다.\n새 코드를 발급할까요?",
                      L"접속 코드 재발급", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        send_session_command(w, "renew");
      }
      return;
    default: return;
  }
}

CommandOutcome handle_main_command(MainWindow& w, std::uint32_t id, std::uint32_t code) {
  CommandOutcome outcome;
  try {
    if (id == 133) {
      if (code == CBN_SELCHANGE) {
        const LRESULT index = SendMessageW(control(w, 133), CB_GETCURSEL, 0, 0);
        if (index >= 0 && static_cast<std::size_t>(index) < w.snapshot.rows.size()) {
          w.selected_participant = w.snapshot.rows[static_cast<std::size_t>(index)].id;
        } else {
          w.selected_participant.reset();
        }
        refresh_status(w);
      }
      return outcome;
    }
    if (id == kCloseCommandId) {
      if (w.viewer_window != nullptr && IsWindow(w.viewer_window)) {
        ShowWindow(w.hwnd, SW_HIDE);
        ShowWindow(w.viewer_window, SW_RESTORE);
        SetForegroundWindow(w.viewer_window);
        return outcome;
      }
      if (!w.session) {
        DestroyWindow(w.hwnd);
        outcome.keep_running = false;
        return outcome;
      }
      w.close_pending = true;
      signal_session_stop(*w.session);
      refresh_status(w);
      return outcome;
    }
    if (id == 122 && code == EN_CHANGE && w.page == kOperatorHome) {
      update_saved_password_hint(w, false);
      return outcome;
    }
    if (code != 0) return outcome;
    handle_click(w, id);
    refresh_status(w);
  } catch (const Error& e) {
    outcome.error = e;
  }
  return outcome;
}

// ---------------------------------------------------------------------------------------------
// Painting

void fill(HDC dc, std::uint32_t dpi, int l, int t, int r, int b, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  const RECT rect{scale_length(l, dpi), scale_length(t, dpi), scale_length(r, dpi), scale_length(b, dpi)};
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void round_card(HDC dc, std::uint32_t dpi, int l, int t, int r, int b, int corner, COLORREF brush, COLORREF pen) {
  const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  SetDCBrushColor(dc, brush);
  SetDCPenColor(dc, pen);
  const int c = scale_length(corner, dpi);
  RoundRect(dc, scale_length(l, dpi), scale_length(t, dpi), scale_length(r, dpi), scale_length(b, dpi), c, c);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

void paint_background(HWND hwnd, HDC dc) {
  const std::uint32_t dpi = window_dpi(hwnd);
  fill(dc, dpi, 0, 0, 920, 480, kWhite);
  fill(dc, dpi, 0, 0, 168, 480, kSidebar);
  fill(dc, dpi, 14, 358, 154, 359, kSidebarLine);
  fill(dc, dpi, 168, 68, 920, 69, kLine);
  fill(dc, dpi, 168, 417, 920, 480, kStatusBand);
  fill(dc, dpi, 168, 416, 920, 417, kLine);
  auto visible = [hwnd](int id) {
    const HWND c = GetDlgItem(hwnd, id);
    return c != nullptr && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  };
  switch (GetWindowLongPtrW(hwnd, GWLP_USERDATA)) {
    case kHostHome:
      round_card(dc, dpi, 201, 139, 883, 326, 22, kCard, kCard);
      break;
    case kSessionPage:
      if (visible(131)) fill(dc, dpi, 523, 96, 524, 388, kLine);
      break;
    case kOperatorHome:
      fill(dc, dpi, 200, 245, 882, 246, kLine);
      if (visible(300)) round_card(dc, dpi, 201, 290, 535, 403, 13, kWhite, kLine);
      if (visible(310)) round_card(dc, dpi, 548, 290, 882, 403, 13, kWhite, kLine);
      break;
    case kAddressBook:
      if (visible(263)) round_card(dc, dpi, 541, 139, 883, 409, 18, kCard, kCard);
      break;
    default:
      break;
  }
}

constexpr int kBrandResource = 102;
constexpr int kBrandWidth = 447, kBrandHeight = 114;

// The brand picture over the sidebar colour, made once per thread from the PNG in the program's
// resources; null when it cannot be made, and then never tried again.
HBITMAP brand_bitmap() {
  thread_local bool tried = false;
  thread_local HBITMAP bitmap = nullptr;
  if (tried) return bitmap;
  tried = true;
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kBrandResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = loaded ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return nullptr;
  const HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(bytes), SizeofResource(module, found), TRUE, 0x00030000,
                                              kBrandWidth, kBrandHeight, LR_DEFAULTCOLOR);
  if (icon == nullptr) return nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  HBITMAP made = CreateCompatibleBitmap(screen, kBrandWidth, kBrandHeight);
  ReleaseDC(nullptr, screen);
  bool drawn = false;
  if (memory != nullptr && made != nullptr) {
    const HGDIOBJ old = SelectObject(memory, made);
    SetDCBrushColor(memory, kSidebar);
    const RECT all{0, 0, kBrandWidth, kBrandHeight};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    drawn = DrawIconEx(memory, 0, 0, icon, kBrandWidth, kBrandHeight, 0, nullptr, DI_NORMAL) != 0;
    SelectObject(memory, old);
  }
  if (memory != nullptr) DeleteDC(memory);
  DestroyIcon(icon);
  if (!drawn && made != nullptr) {
    DeleteObject(made);
    made = nullptr;
  }
  bitmap = made;
  return bitmap;
}

// The brand block: the picture and the wordmark, or the product's name alone without a picture.
void paint_brand(const DRAWITEMSTRUCT& item, std::uint32_t dpi) {
  const HDC dc = item.hDC;
  const int saved = SaveDC(dc);
  SetDCBrushColor(dc, kSidebar);
  FillRect(dc, &item.rcItem, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  RECT r = item.rcItem;
  const wchar_t* text = L"Quillbeam";
  const HDC memory = CreateCompatibleDC(dc);
  if (const HBITMAP bitmap = memory ? brand_bitmap() : nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    SetStretchBltMode(dc, HALFTONE);
    SetBrushOrgEx(dc, 0, 0, nullptr);
    const int w = scale_length(81, dpi);
    const int h = (w * kBrandHeight + 223) / kBrandWidth;
    const int y = (r.bottom - h) / 2 + static_cast<int>((dpi + 48) / 96);
    const bool stretched = StretchBlt(dc, r.left, y, w, h, memory, 0, 0, kBrandWidth, kBrandHeight, SRCCOPY) != 0;
    SelectObject(memory, old);
    if (stretched) {
      text = L"beam";  // the picture says "Quill"
      r.left += w + scale_length(5, dpi);
    }
  }
  if (memory != nullptr) DeleteDC(memory);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kWhite);
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  RestoreDC(dc, saved);
}

std::pair<COLORREF, COLORREF> static_colours(int id) {
  switch (id) {
    case 100: case 228: return {kWhite, kSidebar};
    case 101: case 116: case 252: return {kSidebarText, kSidebar};
    case 103: return {kDarkText, kStatusBand};
    case 110: case 114: case 174: case 216: case 260: case 261: case 262: case 267: return {kDarkText, kCard};
    case 112: case 130: case 134: case 135: case 196: case 220: case 253: case 256: case 300: case 310: case 320:
    case 330: case 340: case 350: case 360:
      return {kDarkText, kWhite};
    case 102: case 131: case 192: return {kAccent, kWhite};
    default: return {kText, kWhite};
  }
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      PostMessageW(hwnd, kCommandMessage, wparam, lparam);
      return 0;
    case WM_CLOSE:
      PostMessageW(hwnd, kCommandMessage, kCloseCommandId, 0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != 0) PostMessageW(hwnd, kLoginCheckMessage, 0, 0);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      paint_background(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (wparam != 0) {
        paint_background(hwnd, reinterpret_cast<HDC>(wparam));
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO: {
      // The layout has one size per DPI; a screen smaller than the window must not squeeze it.
      auto& info = *reinterpret_cast<MINMAXINFO*>(lparam);
      const UINT dpi = GetDpiForWindow(hwnd) != 0 ? GetDpiForWindow(hwnd) : GetDpiForSystem();
      RECT outer{0, 0, scale_length(kClientWidth, dpi), scale_length(kClientHeight, dpi)};
      AdjustWindowRectExForDpi(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_CONTROLPARENT, dpi);
      info.ptMaxTrackSize.x = std::max<LONG>(info.ptMaxTrackSize.x, outer.right - outer.left);
      info.ptMaxTrackSize.y = std::max<LONG>(info.ptMaxTrackSize.y, outer.bottom - outer.top);
      return 0;
    }
    case WM_DRAWITEM: {
      if (lparam == 0) break;
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.CtlID == 100) {
        paint_brand(item, window_dpi(hwnd));
      } else {
        ui::draw_owner_button(item, hwnd);
      }
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      const auto [text, back] = static_colours(GetDlgCtrlID(reinterpret_cast<HWND>(lparam)));
      const HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, text);
      SetBkColor(dc, back);
      SetDCBrushColor(dc, back);
      return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header != nullptr && header->idFrom == 186 && header->code == LVN_ITEMCHANGED) {
        PostMessageW(hwnd, kHistorySelectionMessage, 0, 0);
        return 0;
      }
      break;
    }
    case WM_DROPFILES:
      if (!PostMessageW(hwnd, kDropMessage, wparam, 0)) DragFinish(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DPICHANGED: {
      ui::set_window_icons(hwnd);
      if (lparam != 0) {
        const RECT& r = *reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      PostMessageW(hwnd, kDpiMessage, 0, 0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void create_controls(MainWindow& w) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlSpec& spec : control_table()) {
    const ControlClass cls = control_class(spec);
    const std::wstring caption = widen(spec.caption, false);
    const std::wstring class_name(cls.class_name.begin(), cls.class_name.end());
    const HWND c = CreateWindowExW(cls.ex_style, class_name.c_str(), caption.c_str(), cls.style, 0, 0, 0, 0, w.hwnd,
                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(spec.id)), instance, nullptr);
    if (c == nullptr) throw Error("창 요소를 만들 수 없습니다.");
    if (spec.kind == ControlKind::edit) {
      SendMessageW(c, EM_LIMITTEXT, edit_text_limit(spec.id), 0);
      SendMessageW(c, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(6, 6));
      if (const std::optional<std::string_view> cue = cue_banner(spec.id)) {
        const std::wstring text = widen(*cue, false);
        SendMessageW(c, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
      }
    }
  }
  const HWND list = control(w, 186);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
  const wchar_t* columns[] = {L"시각", L"고객 PC", L"상담원", L"활동"};
  for (int i = 0; i < 4; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(columns[i]);
    column.cx = history_column_width(i, 96);
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

// The installed host runs once per profile: a second start hands over to the first window.
std::optional<profile::FileLock> take_tray_lock(bool tray, bool& already_running) {
  profile::FileLock lock = profile::FileLock::open(profile::profile_dir() / "tray.lock");
  bool locked = false;
  try {
    locked = lock.try_lock();
  } catch (const Error& e) {
    throw Error("호스트 실행 상태를 확인할 수 없습니다.", e);
  }
  if (locked) return lock;
  already_running = true;
  if (!tray) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (const HWND first = FindWindowW(L"Quillbeam.InstalledHost", nullptr)) {
        PostMessageW(first, kRestoreMessage, 0, 0);
        break;
      }
      Sleep(50);
    }
  }
  return std::nullopt;
}

// Files dropped on the session page go to the selected participant.
void send_dropped_files(MainWindow& w, HDROP drop) {
  std::vector<std::filesystem::path> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.emplace_back(path);
  }
  DragFinish(drop);
  if (w.page != kSessionPage || w.stop_requested) throw Error("지원 세션에서 파일을 보내세요.");
  const call::SnapshotRow* row = selected_participant_row(w.snapshot, w.selected_participant);
  if (!row || !row->files_open || row->transferring) throw Error("전송할 참가자를 선택하고 진행 중인 전송을 마치세요.");
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  send_file_request(w, row->id, call::event::SendFiles{std::move(paths)});
}

// Escape presses the back or cancel button of the page; on page 1 it only closes the list.
std::uint32_t escape_command(std::uint8_t page) {
  switch (page) {
    case kAddressBook: return 164;
    case kAccessSettings: return 170;
    case kHistoryPage: return 187;
    case kDiagnosticsPage: return 195;
    case kReceiveFilesPage: return 208;
    case kLoginPage: return 227;
    case kContactEditPage: return 239;
    case kNotesPage: return 276;
    default: return 0;
  }
}

bool is_enter_or_escape(const MSG& msg) {
  return msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
}

// Enter on the login, password and target fields presses the page's main button.
std::uint32_t enter_command(const MainWindow& w, HWND focus) {
  const int id = GetDlgCtrlID(focus);
  if (w.page == kLoginPage && (id == 223 || id == 225)) return 226;
  if (w.page == kOperatorHome && (id == 122 || id == 156)) return 123;
  if (w.page == kAccessSettings && (id == 166 || id == 167)) return 168;
  return 0;
}

void run_loop(MainWindow& w) {
  MSG msg;
  while (true) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return;
    if (got == -1) throw Error("창 메시지를 읽을 수 없습니다.");
    if (is_enter_or_escape(msg) && (msg.hwnd == w.hwnd || IsChild(w.hwnd, msg.hwnd))) {
      if (msg.wParam == VK_RETURN) {
        if (const std::uint32_t id = enter_command(w, msg.hwnd)) {
          PostMessageW(w.hwnd, kCommandMessage, id, 0);
          continue;
        }
      } else if (w.page == kSessionPage) {
        SendMessageW(control(w, 133), CB_SHOWDROPDOWN, FALSE, 0);
        continue;
      } else if (const std::uint32_t id = escape_command(w.page)) {
        PostMessageW(w.hwnd, kCommandMessage, id, 0);
        continue;
      }
    }
    if (msg.hwnd != w.hwnd || (msg.message < WM_APP && msg.message != WM_TIMER && msg.message != WM_NULL)) {
      // Tab and arrow keys move between the controls; IsDialogMessage dispatches what it takes.
      const bool keyboard = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
      if (keyboard && (msg.hwnd == w.hwnd || IsChild(w.hwnd, msg.hwnd)) && IsDialogMessageW(w.hwnd, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    switch (msg.message) {
      case kCommandMessage: {
        const CommandOutcome outcome = handle_main_command(w, LOWORD(msg.wParam), HIWORD(msg.wParam));
        if (outcome.error) set_status(w, outcome.error->message());
        if (!outcome.keep_running) return;
        break;
      }
      case kDpiMessage:
        w.fonts = ui::create_fonts(window_dpi(w.hwnd));
        relayout_for_dpi(w);
        InvalidateRect(w.hwnd, nullptr, TRUE);
        break;
      case kAccountMessage:
        try {
          on_account_outcome(w);
        } catch (const Error& e) {
          set_status(w, e.message());
        }
        break;
      case kDropMessage:
        try {
          send_dropped_files(w, reinterpret_cast<HDROP>(msg.wParam));
        } catch (const Error& e) {
          set_status(w, e.message());
        }
        break;
      case kHistorySelectionMessage:
        if (w.page == kHistoryPage) update_history_detail(w);
        break;
      case kLoginCheckMessage:
        if (!w.session) check_login_state(w);
        break;
      case kRestoreMessage:
        ShowWindow(w.hwnd, SW_RESTORE);
        SetForegroundWindow(w.hwnd);
        break;
      case kCloseForInstallMessage:
        w.close_pending = true;
        if (w.session) {
          signal_session_stop(*w.session);
        } else {
          DestroyWindow(w.hwnd);
        }
        break;
      case kViewerOpenedMessage:
        // A viewer that reports itself after its session has ended must not hide the window.
        if (w.session && !w.session->hosting && IsWindow(reinterpret_cast<HWND>(msg.lParam))) {
          w.viewer_window = reinterpret_cast<HWND>(msg.lParam);
          if (w.page != kSessionPage) show_page(w, kSessionPage);
          ShowWindow(w.hwnd, SW_HIDE);
        }
        break;
      case WM_TIMER:
        if (msg.wParam == kSessionTimer) on_session_tick(w);
        if (msg.wParam == kLoginTimer) check_login_state(w);
        break;
      case WM_NULL:
        on_session_tick(w);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void run_main_window(const MainWindowSetup& setup) {
  std::optional<profile::FileLock> tray_lock;
  if (setup.installed) {
    bool already_running = false;
    tray_lock = take_tray_lock(setup.tray, already_running);
    if (already_running) return;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  if (!InitCommonControlsEx(&controls)) throw Error("상담 이력 표를 초기화할 수 없습니다.");
  const wchar_t* class_name = setup.installed ? L"Quillbeam.InstalledHost" : L"Quillbeam.Main";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = main_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = class_name;
  if (RegisterClassExW(&wc) == 0) throw Error("창 클래스를 등록할 수 없습니다.");

  const UINT dpi = GetDpiForSystem();
  const DWORD window_style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT outer{0, 0, scale_length(kClientWidth, dpi), scale_length(kClientHeight, dpi)};
  AdjustWindowRectExForDpi(&outer, window_style, FALSE, WS_EX_CONTROLPARENT, dpi);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = std::max<int>(work.left, work.left + (work.right - work.left - width) / 2);
  const int top = std::max<int>(work.top, work.top + (work.bottom - work.top - height) / 2);

  MainWindow w;
  w.setup = &setup;
  w.server = setup.server;
  w.hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, class_name, L"Quillbeam · 원격 지원", window_style, left, top, width,
                           height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (w.hwnd == nullptr) throw Error("원격지원 창을 열 수 없습니다.");
  try {
    ui::set_window_icons(w.hwnd);
    w.fonts = ui::create_fonts(window_dpi(w.hwnd));
    create_controls(w);
    relayout_for_dpi(w);
    w.page = 255;
    show_page(w, has_operator_login(w) ? kOperatorHome : kHostHome);
    if (setup.start_hosting) {
      try {
        const profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
        if (setup.installed ? identity.password.has_value() : (w.page == kHostHome || identity.password)) {
          start_session(w, true);
        }
      } catch (const Error& e) {
        set_status(w, e.message());
      }
    }
    // Without a tray icon to bring it back, a --tray start shows the window as well.
    ShowWindow(w.hwnd, SW_SHOWNORMAL);
    UpdateWindow(w.hwnd);
    run_loop(w);
  } catch (...) {
    if (IsWindow(w.hwnd)) DestroyWindow(w.hwnd);
    throw;
  }
  if (w.session) signal_session_stop(*w.session);
}

}  // namespace qb::window
