/*
 * Handles the commands of the main window. handle_main_command deals with the participant list,
 * closing and edit notices, and passes plain clicks to handle_click, which picks the action by
 * control id, page and session state; ids that belong to the session page alone sit in its second
 * switch. Requests to a running session go into its queue without waiting, while login and logout
 * run on another thread and come back through on_account_outcome. Handlers report failure by
 * throwing Error, which handle_main_command catches and returns to its caller.
 */
#include "window/main_window_internal_win.h"

#include <algorithm>
#include <commctrl.h>
#include <filesystem>

#include "base/random.h"
#include "base/utf8_path.h"
#include "base/white_space.h"
#include "boot/enrollment_store.h"
#include "files/file_dialogs.h"
#include "operator/login_win.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/password.h"
#include "ui/native/control_text_win.h"
#include "window/notes_page_win.h"
#include "window/book_win.h"
#include "window/last_session_win.h"
#include "window/local_dialog.h"
#include "window/page_actions.h"

namespace qb::window {

void send_session_command(MainWindow& w, std::string_view word) {
  if (!w.session) return;
  call::event::Command command{command_line(word, w.selected_participant)};
  // try_send does not wait, so a busy session cannot freeze the window; a request that was not
  // accepted becomes an error the user sees.
  if (w.session->commands.try_send(call::SessionEvent(std::move(command))) != SendStatus::Ok) {
    throw Error("요청을 전달하지 못했습니다. 다시 시도하세요.");
  }
}

static void broadcast_login_check() {
  // Each search starts after the last window found, so the loop walks the top-level windows of
  // this class, the sending one included. PostMessageW does not wait for a window that hangs.
  for (HWND w = FindWindowW(L"Quillbeam.Main", nullptr); w != nullptr; w = FindWindowExW(nullptr, w, L"Quillbeam.Main", nullptr)) {
    PostMessageW(w, kLoginCheckMessage, 0, 0);
  }
}

// The blocking job runs off the window's thread; its outcome waits in a one-entry channel and
// WM_APP+5 tells the window, unless the window has abandoned the job.
static void start_account_job(MainWindow& w, bool login, std::string origin, std::string email, SecretString password) {
  auto [tx, rx] = make_queue<AccountOutcome>(1);
  // Replacing the receiver abandons an earlier job: its send then fails and no message is posted
  // for it.
  w.account_job = std::move(rx);
  // The job gets the handle alone and never touches w, which belongs to the window's thread.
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
      // An exception cannot cross to the window's thread, so it travels inside the outcome.
      outcome.error = e;
    }
    // The outcome is queued before the message is posted, so the window finds it ready when the
    // message arrives.
    if (tx.try_send(std::move(outcome)) == SendStatus::Ok) PostMessageW(hwnd, kAccountMessage, 0, 0);
  });
}

static void enable_login_inputs(MainWindow& w, bool enabled) {
  for (std::uint32_t id : {223u, 225u, 226u}) ui::enable_control(w.hwnd, static_cast<int>(id), enabled);
}

void on_account_outcome(MainWindow& w) {
  if (!w.account_job) return;
  std::optional<AccountOutcome> outcome = w.account_job->try_recv();
  // A late message from an abandoned job may arrive while a newer one runs; the newer channel is
  // still empty and the job is left alone.
  if (!outcome) return;
  // Cleared before the outcome is used, since a set account_job makes handle_click refuse further
  // logins and logouts.
  w.account_job.reset();
  if (w.page == kLoginPage) {
    enable_login_inputs(w, true);
    SetFocus(control(w, 225));
  } else {
    // Done before the error is looked at, so the login state is checked again after a failed
    // logout too; 202 was disabled when that job began.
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
  // Stored before the broadcast, so a window that checks on the message finds the new session.
  op::store_operator_session(*outcome->login);
  broadcast_login_check();
  open_operator_page(w, w.login_return_page);
  if (w.connect_after_login) {
    // Cleared before start_session, which may throw; a failed start is then not repeated by the
    // next login.
    w.connect_after_login = false;
    start_session(w, false);
  }
}

// Access settings (158): this PC's fixed PC ID and whether operators may enter by password.
static void open_access_settings(MainWindow& w) {
  // Read before the page changes, so a failure leaves the user where they were. Keep asks for no
  // change to the password.
  const profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
  show_page(w, kAccessSettings);
  // The ID comes from the device secret and the server's origin; the password plays no part in it.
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
static void password_access_on(MainWindow& w) {
  std::string password = ui::get_control_text(control(w, 166));
  std::string repeated = ui::get_control_text(control(w, 167));
  // Holds references, so it wipes these very strings, on a normal return as well as when a call
  // below throws.
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      wipe_string(a);
      wipe_string(b);
    }
  } wipe{password, repeated};
  // Comes before the lock and the first write, so a rejected entry changes nothing.
  check_new_password(password, repeated);
  profile::FileLock lock = profile::acquire_listener_lock();
  // The old enrollment goes first, so a failure below never leaves it naming an old password.
  boot::store_enrollment(w.server, nullptr);
  // The identity receives a record made from the password and 16 fresh random bytes, not the typed
  // text.
  profile::Password record = profile::hash_device_password(SecretString(password), random_bytes_16());
  const profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Set(std::move(record)));
  boot::store_enrollment(w.server, &identity);
  // The lock covers the enrollment and identity writes only; hosting starts after its release.
  lock.close();
  show_page(w, kHostHome);
  start_session(w, true);
}

static void password_access_off(MainWindow& w) {
  profile::FileLock lock = profile::acquire_listener_lock();
  // The enrollment goes before the password, as when switching on: if clearing fails, no
  // enrollment is left for a password that is being withdrawn.
  boot::store_enrollment(w.server, nullptr);
  profile::load_device_identity(profile::PasswordUpdate::Clear());
  show_page(w, kHostHome);
  set_status(w, "비밀번호 접속을 껐습니다.");
}

// The notices are written as a new file: the save dialog never offers to replace one, and a name
// that is taken asks for another.
static void save_notices(MainWindow& w) {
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
  // Throws where send_session_command stays silent, because the session may have ended while the
  // user was choosing files and the choice would vanish without a word.
  if (!w.session) throw Error("연결이 종료되었습니다.");
  call::event::FileRequest entry{peer, std::move(request)};
  if (w.session->commands.try_send(call::SessionEvent(std::move(entry))) != SendStatus::Ok) {
    throw Error("파일 요청을 전달할 수 없습니다.");
  }
}

// While hosting, the session knows that a local dialog is open; "dialog-closed" follows
// whatever happens, through the place kept for it.
struct LocalDialog {
  explicit LocalDialog(MainWindow& w) {
    // Decided once, when the dialog opens. The destructor relies on the kept place and not on
    // w.session, so the closing notice still matches the opening one if the session ends in
    // between.
    if (w.session && w.session->hosting) closed.emplace(send_local_dialog_command(w.session->commands));
  }
  ~LocalDialog() {
    if (closed) closed->send(call::SessionEvent(call::event::Command{"dialog-closed"}));
  }
  std::optional<DialogClosedPlace> closed;
};

static void request_file_transfer(MainWindow& w, std::uint32_t id) {
  const call::SnapshotRow* row = selected_participant_row(w.snapshot, w.selected_participant);
  if (!w.session || !row || !row->files_open) return;
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  // Copied before a dialog opens: its message loop can replace w.snapshot, and row points into the
  // old one.
  const std::string peer = row->id;
  const auto single = row->incoming_offer;
  const auto batch = row->batch_offer;
  const std::string name = row->name;
  LocalDialog dialog(w);
  // The dialog belongs to the viewer while that window exists, so it opens over the screen the
  // operator is working in.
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
    // From the main window an offer without one_step is first listed on its own page, where 207
    // asks for the folder. From the viewer the folder is asked for at once.
    if (!row->one_step && owner == w.hwnd) {
      w.file_offer = PendingOffer{peer, batch};
      show_page(w, kReceiveFilesPage);
      // Set on both sides of show_page, so the offer is in place while the page is shown and holds
      // afterwards whatever the switch did to it.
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
  // Reached when the receive button is pressed and neither kind of offer is waiting, for instance
  // after it was withdrawn.
  throw Error("받을 파일이 없습니다.");
}

static void receive_batch_to_folder(MainWindow& w) {
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  if (!w.file_offer) return;
  // The copy keeps the request tied to the list the user saw, even if w.file_offer changes while
  // the dialog is open.
  const PendingOffer offer = *w.file_offer;
  LocalDialog dialog(w);
  const auto folder = files::pick_folder(w.hwnd, "이 폴더에 목록의 모든 항목 받기");
  // Cancelling stays on the page with the offer kept, so the user can try again.
  if (!folder) return;
  send_file_request(w, offer.participant, call::event::AcceptBatch{offer.offer, *folder});
  show_page(w, kSessionPage);
  refresh_status(w);
}

static void start_new_window() {
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // A result of MAX_PATH means the path was cut off and must not be run.
  if (n == 0 || n >= MAX_PATH) throw Error("새 상담 창을 열 수 없습니다.");
  // The quotes keep a path with spaces in one piece. The string is a local because CreateProcessW
  // may write into the command line it is given.
  std::wstring command = L"\"" + std::wstring(exe, n) + L"\" --support";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    throw Error::from_os("새 상담 창을 열 수 없습니다.", GetLastError());
  }
  // Closing the handles only gives up this process's hold on them; the new window goes on running.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

static void handle_click(MainWindow& w, std::uint32_t id) {
  const call::SnapshotRow* sel = selected_participant_row(w.snapshot, w.selected_participant);
  const bool hosting = w.session && w.session->hosting;
  const bool page1 = w.page == kSessionPage;
  // Leaving the session page ends hosting quietly when nobody is connected and the program is not
  // installed. The newest snapshot is asked as well as the shown one, since someone may have
  // arrived after the last refresh. With the session gone, the cases below that require none can
  // proceed in the same click: 251 goes on to the operator page.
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
    // Dropping the receiver makes a login still in progress count for nothing, so it cannot pull
    // the user back from the page they chose.
    w.account_job.reset();
    w.connect_after_login = false;
  }
  if (handle_notes_click(w, id)) return;
  switch (id) {
    case 250:
      if (!w.session) {
        show_page(w, kHostHome);
        // hosting_stopped remembers that the user ended hosting with 142; coming back here must
        // not start it again.
        if (!w.hosting_stopped) start_session(w, true);
      }
      return;
    case 251: case 121: case 157: case 185:
      if (!w.session && !w.setup->installed && !w.account_job) open_operator_page(w, id == 185 ? kHistoryPage : id == 157 ? kAddressBook : kOperatorHome);
      return;
    case 111: case 259:
      if (w.page == kOperatorHome) {
        // Only a real change of mode empties the fields; a second click on the current mode keeps
        // what was typed and just moves the focus.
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
        // Only a login saved for a fixed PC ID is removed; for another kind of target the label
        // alone changes.
        if (w.saved_password_key && profile::matches_fixed_pc_id(w.saved_password_key->second)) {
          profile::clear_saved_login(origin_text(w.saved_password_key->first), w.saved_password_key->second);
        }
        set_text(w, 173, "접속 비밀번호 (선택)");
      }
      return;
    case 187:
      if (w.page == kHistoryPage) {
        // Back leaves one level at a time: first the detail, then one contact's history for the
        // page it came from, then the page itself.
        if (w.history_detail) {
          toggle_history_detail(w);
        } else if (w.book.detail) {
          close_contact_detail(w);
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
        // Checked before the button is disabled, so a bad server address leaves the button usable.
        const std::string origin = op::validate_login_server_url(w.server);
        ui::enable_control(w.hwnd, 202, false);
        set_text(w, 156, "");
        set_status(w, "로그아웃 중입니다.");
        start_account_job(w, false, origin, "", SecretString());
      }
      return;
    case 142:
      if (w.session) {
        // Stopping an operator's session sets this to false, so only a stopped hosting holds back
        // the automatic start. The session object stays, because the stop is merely requested
        // here.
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
        // The plain copy and the field are both emptied once SecretString has the password, before
        // the job starts.
        wipe_string(typed);
        set_text(w, 225, "");
        enable_login_inputs(w, false);
        // The focused input was just disabled and a disabled control gets no keys, so the focus
        // goes to the cancel button.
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
        // Restores the hosting that handle_click ended on the way here, unless the user stopped it
        // or the program is installed.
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
        // page1 was worked out on entry, so the click is run again for the session page. The
        // second run finds that page shown and does not come back here.
        handle_click(w, id);
        return;
      }
      break;
    case 271:
      reconnect_to_last_target(w);
      return;
    case 227:
      if (w.page == kLoginPage) {
        w.account_job.reset();
        w.connect_after_login = false;
        show_page(w, w.home_page);
        if (w.home_page == kHostHome && !w.hosting_stopped) start_session(w, true);
      }
      return;
    case 162: case 184: case 239:
      if (w.page == kContactEditPage) save_contact_alias_memo(w, id);
      return;
    default:
      if ((w.page == kOperatorHome || w.page == kAddressBook) && is_book_command_id(id)) {
        handle_book_command(w, id);
        return;
      }
      break;
  }
  // The ids below work on the session page only, judged by the page that was shown when the click
  // came in.
  if (!page1) return;
  switch (id) {
    case 132:
      // While hosting with a participant whose input is open, the first click only sets
      // session_mark; the next one goes on to the code.
      if (hosting && std::any_of(w.snapshot.rows.begin(), w.snapshot.rows.end(),
                                 [](const call::SnapshotRow& r) { return r.input_open; }) &&
          !w.session_mark && !w.snapshot.server_unstable) {
        w.session_mark = true;
        refresh_status(w);
      } else if (!w.snapshot.server_unstable && !w.snapshot.access_code.empty()) {
        // An expiry of 0 asks for a new code. A code with time left, or with no expiry given, is
        // copied.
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
      // Stays empty without a selected participant; participant_command then decides on the id and
      // the role alone, and an empty word means there is nothing to send.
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
      // Goes to the receive button when the selected participant has an offer waiting, otherwise
      // to the send button.
      SetFocus(control(w, sel && (sel->incoming_offer || sel->batch_offer) ? 140 : 139));
      return;
    case 139: case 140: case 203:
      request_file_transfer(w, id);
      return;
    case 281:
      // The question stands last in the chain, so it appears only when a renewal is possible, with
      // no join request waiting. No is the default button, because the old code stops admitting
      // new connections.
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
        // The list follows the order of the snapshot's rows. With nothing chosen CB_GETCURSEL
        // gives -1, which clears the selection.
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
      // While the viewer exists, closing the main window only hides it and brings the viewer
      // forward.
      if (w.viewer_window != nullptr && IsWindow(w.viewer_window)) {
        ShowWindow(w.hwnd, SW_HIDE);
        ShowWindow(w.viewer_window, SW_RESTORE);
        SetForegroundWindow(w.viewer_window);
        return outcome;
      }
      // Comes before the exits below, so the note is saved whether the window is hidden, destroyed
      // or left waiting for its session.
      if (w.page == kNotesPage) save_note_from_editor(w);
      // With a tray icon the window hides and keeps running. Once a close is pending this way out
      // is skipped.
      if (!w.close_pending && w.tray && w.tray->added()) {
        ShowWindow(w.hwnd, SW_HIDE);
        return outcome;
      }
      if (!w.session) {
        DestroyWindow(w.hwnd);
        // Tells the caller that the window is gone and its loop should end.
        outcome.keep_running = false;
        return outcome;
      }
      // A running session is asked to stop and the window stays for now; the mark records that it
      // is to close.
      w.close_pending = true;
      signal_session_stop(*w.session);
      refresh_status(w);
      return outcome;
    }
    if (id == 275 && code == EN_CHANGE && w.page == kNotesPage) {
      on_note_edited(w);
      return outcome;
    }
    // The page check here and in the neighbouring tests ignores notices from fields that are
    // filled while another page is shown.
    if (id == 181 && code == EN_CHANGE && w.page == kAddressBook) {
      on_book_search_changed(w);
      return outcome;
    }
    if ((id == 182 || id == 183) && code == EN_CHANGE && w.page == kContactEditPage) {
      update_detail_save_button(w);
      return outcome;
    }
    if (id == 122 && code == EN_CHANGE && w.page == kOperatorHome) {
      update_saved_password_hint(w, false);
      return outcome;
    }
    // Button clicks carry code 0; other notices, such as a change of focus, must not count as a
    // click.
    if (code != 0) return outcome;
    handle_click(w, id);
    refresh_status(w);
  } catch (const Error& e) {
    // Returned and not rethrown, so an Error from a handler does not escape into the window's
    // message handling.
    outcome.error = e;
  }
  return outcome;
}

}  // namespace qb::window
