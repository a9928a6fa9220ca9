/*
 * Carries a support session from its start to the return to a home page. start_session checks the
 * input, builds a request and a SessionHandle, starts a 150 ms timer and spawns run_session_task.
 * The task repeats connection attempts until SessionRetry or a stop ends them, and publishes
 * snapshots and a final text. on_session_tick picks these up on the timer, copies new snapshots
 * into w.snapshot and calls end_session once the final text is there. A set w.session marks a
 * running session, so it is filled before the task starts and reset when the session ends.
 */
#include "window/main_window_internal_win.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/wide_string.h"
#include "boot/enrollment_store.h"
#include "profile/atomic_file.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/installed_host.h"
#include "profile/password.h"
#include "profile/profile_dir.h"
#include "ui/native/control_text_win.h"
#include "ui/native/profile_changed_win.h"
#include "window/notes_page_win.h"
#include "window/book_win.h"
#include "window/page_actions.h"
#include "window/session_retry.h"
#include "window/tray_tip.h"

namespace qb::window {

// Rethrows the stored exception to sort it by type. The first matching handler wins, so the two
// specific types must stay ahead of Error and std::exception. A null pointer means success and
// leaves text untouched.
static AttemptError error_kind(const std::exception_ptr& e, std::string& text) {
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

static profile::Password duplicate(const profile::Password& p) {
  profile::Password copy;
  copy.salt = p.salt;
  copy.key = SecretBytes(p.key.data(), p.key.size());
  return copy;
}

// Each attempt gets its own copy: the connection wipes the secrets it was given.
static SessionRequest duplicate(const SessionRequest& r) {
  // Copied field by field: a field added to SessionRequest must be added here too, or the attempts
  // run with its default value.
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
static Task<> run_session_task(SessionRunner runner, SessionRequest base, call::SessionSender commands,
                        call::SessionReceiver queue, StopReceiver stop, StopSender stopper,
                        std::shared_ptr<WatchSender<call::SessionSnapshot>> snapshots,
                        WatchSender<std::optional<std::string>> end, void* hwnd) {
  SessionRetry retry(base.host);
  // Both stop checks leave the loop with this text; a decision not to retry replaces it.
  std::string end_text = SessionRetry::stopped_text();
  bool error_pending = false;
  const bool password_flag = base.host && base.device && base.device->password;
  while (true) {
    if (stop.get()) break;
    // base stays whole, so the next pass can be duplicated from it again.
    SessionRequest request = duplicate(base);
    Task<> attempt_task = runner(std::move(request), commands, queue, stop, stopper, snapshots, hwnd);
    // catching hands a thrown error back as a value, so a failed attempt reaches the retry
    // decision instead of unwinding the task.
    std::exception_ptr failure = co_await catching(std::move(attempt_task));
    // A copy taken now, because the waiting snapshot sent below replaces the one in the cell.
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
      error_pending = attempt.error != AttemptError::none;
      break;
    }
    // The new target goes into base, so it holds for the later attempts as well.
    if (decision.target) base.target = *decision.target;
    // Only the notice and three carried fields are filled. The access code stays empty, which
    // refresh_status counts as busy; with the notice set, a host then reads as offline and
    // reconnecting.
    call::SessionSnapshot waiting;
    waiting.notice = decision.text;
    waiting.clipboard_off = last.clipboard_off;
    waiting.paused = last.paused;
    waiting.contact_label = last.contact_label;
    snapshots->send(std::move(waiting));
    Task<> sleeping = sleep_for(decision.delay);
    Task<> stopping = stop.wait_for_change();
    // Whichever finishes first ends the wait, so a stop does not have to sit out the retry delay.
    co_await (std::move(sleeping) || std::move(stopping));
    if (stop.get()) break;
    // Drops commands queued while no connection was up, so that they do not act on the next one.
    while (queue.try_recv()) {
    }
    retry.after_wait();
  }
  // The user stopped hosting on the installed host: the host service stands aside until the
  // next restart of Windows rather than take the PC over behind the user's back.
  if (password_flag && stop.get() && profile::running_as_installed_host()) {
    try {
      boot::mark_desktop_started();
    } catch (const Error& e) {
      // The error that ended the session matters more to the user than a failure to set the mark,
      // so it keeps its place.
      if (!error_pending) end_text = e.message();
    }
  }
  // The text is sent before the message, so it is already there when the window thread wakes.
  // WM_NULL asks for no action; it just gets the message loop to run.
  end.send(end_text);
  PostMessageW(static_cast<HWND>(hwnd), WM_NULL, 0, 0);
}

// With hosting set this PC receives support, otherwise it connects to a customer. A refusal is
// thrown as Error; a session already running, or an operator without a saved login, returns
// quietly without a new session.
void start_session(MainWindow& w, bool hosting) {
  if (!hosting && w.setup->installed) throw Error("설치형 호스트에서는 고객 연결만 받습니다.");
  if (!hosting && w.account_job) throw Error("진행 중인 계정 작업을 먼저 완료하세요.");
  if (w.session) return;
  const std::string target = read_target_id(ui::get_control_text(control(w, 122)));
  if (!hosting && !is_connect_target(target)) {
    // Focus moves before the throw, so the user lands in the field that has to be corrected.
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
    // The plain copy is wiped as soon as the SecretString has been made from it.
    wipe_string(typed);
    const bool save_checked = SendMessageW(control(w, 179), BM_GETCHECK, 0, 0) == BST_CHECKED;
    // An empty field is not remembered: with the box checked and nothing typed this stays false,
    // and the contact lookup below may supply the saved login instead.
    request.remember_password = save_checked && !request.password.empty();
    request.label = target;
    if (profile::matches_fixed_pc_id(target) || target.starts_with("D-")) {
      const std::vector<profile::Contact> contacts = profile::load_contacts();
      // Address and server must both match, since the same address under another server is a
      // different contact.
      const auto contact = std::find_if(contacts.begin(), contacts.end(), [&](const profile::Contact& c) {
        return c.address == target && c.server == origin;
      });
      if (contact != contacts.end()) {
        request.label = profile::short_pc_id_suffix(*contact, contacts, 44);
        // A typed password takes precedence; the saved one is used when the box is checked and the
        // field is empty.
        if (save_checked && request.password.empty()) request.saved_password = profile::decode_saved_login(*contact);
      }
    }
  } else {
    // The lock sits in the handle: an Error further down drops it with the local handle, and after
    // a normal run it goes when end_session resets w.session.
    handle.listener_lock = profile::acquire_listener_lock();
    profile::DeviceIdentity identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
    if (w.setup->installed && !boot::enrollment_matches(origin, identity)) {
      throw Error("이 설치에서 비밀번호 접속을 먼저 설정하세요.");
    }
    const std::string pc_id = profile::derive_fixed_pc_id(identity.secret.view(), origin);
    handle.pc_id = pc_id;
    handle.password_access = identity.password.has_value();
    std::optional<std::string> reused;
    // Reads back what remember_code wrote. A file that cannot be opened leaves `in` false and
    // reused empty; an Error is ignored too, because hosting can start without an old code.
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
  // Taken before request is moved into the task, because the window title needs it afterwards.
  const std::string label = request.label;
  w.hosting_stopped = false;
  set_text(w, 156, "");
  auto [commands, queue] = call::new_session_queue();
  auto [stop_tx, stop_rx] = make_stop_signal();
  w.snapshot = call::SessionSnapshot{};
  auto [snapshot_tx, snapshot_rx] = make_watch<call::SessionSnapshot>(w.snapshot);
  auto [end_tx, end_rx] = make_watch<std::optional<std::string>>(std::nullopt);
  // The timer is what reads the cells. Without it neither a snapshot nor the end would reach the
  // window, so a failure here must come before the task is spawned.
  if (SetTimer(w.hwnd, kSessionTimer, 150, nullptr) == 0) throw Error("상담 상태를 갱신할 수 없습니다.");
  handle.commands = commands;
  handle.stop = stop_tx;
  handle.snapshots = snapshot_rx;
  handle.end = end_rx;
  w.session = std::move(handle);
  w.selected_participant.reset();
  w.stop_requested = false;
  // The task outlives this call, so its arguments go in by value or by move, not as references to
  // locals.
  spawn_task(w.setup->runtime,
             run_session_task(w.setup->run_session, std::move(request), commands, std::move(queue), stop_rx, stop_tx,
                              std::make_shared<WatchSender<call::SessionSnapshot>>(std::move(snapshot_tx)),
                              std::move(end_tx), w.hwnd));
  const std::wstring title = hosting ? L"Quillbeam · 지원받기" : widen("Quillbeam · " + label + " · 지원하기");
  SetWindowTextW(w.hwnd, title.c_str());
  set_text(w, 142, "지원 종료");
  show_page(w, kSessionPage);
  // Until the session names its target there is no note to open.
  ui::enable_control(w.hwnd, 272, false);
  fill_participants(w);
  refresh_status(w);
}

// Raises the stop flag and returns at once, also cutting short a retry wait. The session object
// stays until a tick finds the end text.
void signal_session_stop(SessionHandle& session) { session.stop.send(true); }

// The participant list shows a row by its id, name and state label, so only those changes refill it.
static bool same_participants(const call::SessionSnapshot& a, const call::SessionSnapshot& b) {
  if (a.rows.size() != b.rows.size()) return false;
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    // Rows are compared by position, so a new order counts as a change. The full id is compared as
    // well, because the item may show just four characters of it: "ab12x" and "ab12y" under one
    // name look alike.
    if (a.rows[i].id != b.rows[i].id || participant_item(a.rows[i], a.paused) != participant_item(b.rows[i], b.paused)) {
      return false;
    }
  }
  return true;
}

// The ended session winds the window back to its home page with the end text.
static void end_session(MainWindow& w, const std::string& notice) {
  const std::string end_text = notice.empty() ? "연결이 종료되었습니다." : notice;
  // Everything needed from w.session is read before the reset below.
  const bool hosting = w.session->hosting;
  // The session may have ended before a tick showed its last snapshot, whose target counts.
  std::shared_ptr<const profile::SessionTarget> target = w.session->snapshots.get().contact_label;
  if (!target) target = w.snapshot.contact_label;
  if (hosting) target.reset();
  // The operator's session wrote its history: other windows' books read it again.
  if (!hosting) ui::broadcast_profile_changed(w.hwnd);
  w.session.reset();
  KillTimer(w.hwnd, kSessionTimer);
  w.viewer_window = nullptr;
  w.session_mark = false;
  // A close was waiting for the session to end. It is posted again here, and restoring the home
  // page is skipped.
  if (w.close_pending) {
    PostMessageW(w.hwnd, kCommandMessage, kCloseCommandId, 0);
    return;
  }
  // An operator session that got no target and was not stopped by the user keeps the typed ID,
  // ready for another try.
  if (!hosting && (target || w.stop_requested)) {
    w.fixed_id_mode = false;
    set_text(w, 122, "");
  }
  set_text(w, 156, "");
  if (target) w.last_target = target;
  w.snapshot = call::SessionSnapshot{};
  w.selected_participant.reset();
  w.stop_requested = false;
  w.request_card_shown = false;
  SetWindowTextW(w.hwnd, L"Quillbeam · 원격 지원");
  show_page(w, !hosting && has_operator_login(w) ? kOperatorHome : kHostHome);
  if (!hosting) ShowWindow(w.hwnd, SW_RESTORE);
  if (w.tray) w.tray->update(kTrayIdleText, false);
  try {
    update_saved_password_hint(w, true);
  } catch (const Error& e) {
    set_status(w, e.message());
    return;
  }
  // Cleared even if the condition below fails, so the wish to return to the book cannot leak into
  // a later session.
  const bool to_book = std::exchange(w.return_to_book, false);
  // An end text containing "비밀번호" (password) keeps the operator on the home page. The test reads
  // the displayed wording, so rephrasing such a message changes where the user ends up.
  if (!hosting && (to_book || target) && has_operator_login(w) && end_text.find("비밀번호") == std::string::npos) {
    try {
      if (to_book) {
        reload_book(w);
        show_page(w, kAddressBook);
        fill_book_list(w);
      } else {
        // target is set here: the outer condition needs to_book or target, and to_book was false.
        open_address_book(w, false, target->address);
      }
    } catch (const Error& e) {
      set_status(w, e.message());
      return;
    }
  }
  set_status(w, end_text);
}

// phone.bin keeps the issued code for this PC ID, so that a restart can show it while offline.
static void remember_code(MainWindow& w) {
  const call::SessionSnapshot& s = w.snapshot;
  if (!w.session->hosting || !s.stable || s.access_code.empty() || !w.session->pc_id) return;
  if (w.last_code == s.access_code) return;
  // Set before the write, so a failed write is not tried again with each new snapshot that carries
  // the same code.
  w.last_code = s.access_code;
  try {
    const std::string text = "[\"" + *w.session->pc_id + "\",\"" + s.access_code + "\"]";
    // Held to the end of the try block, which covers the whole write.
    const profile::FileLock lock = profile::lock_profile();
    profile::write_file_atomic(profile::profile_dir() / "phone.bin", text);
  } catch (const Error&) {
    set_status(w, "오프라인 코드 표시를 저장하지 못했습니다.");
  }
}

// Timer 1: a new snapshot is shown; an ended session winds the window back.
void on_session_tick(MainWindow& w) {
  // A timer message already queued can still arrive after KillTimer, so a tick without a session
  // is expected.
  if (!w.session) {
    KillTimer(w.hwnd, kSessionTimer);
    return;
  }
  // The end is checked ahead of the snapshot, so a last snapshot may go unshown; end_session reads
  // the cell itself for that reason.
  if (const std::optional<std::string> ended = w.session->end.get()) {
    end_session(w, *ended);
    return;
  }
  if (!w.session->snapshots.has_changed()) return;
  call::SessionSnapshot next = w.session->snapshots.borrow_and_update();
  const auto requested = [](const call::SnapshotRow& r) { return r.is_request; };
  // The first join request is selected and brings the window up. If the old snapshot already held
  // a request, the selection stays, so a second caller does not displace the one being answered.
  if (w.session->hosting && w.page == kSessionPage &&
      std::none_of(w.snapshot.rows.begin(), w.snapshot.rows.end(), requested)) {
    const auto first = std::find_if(next.rows.begin(), next.rows.end(), requested);
    if (first != next.rows.end()) {
      w.selected_participant = first->id;
      ShowWindow(w.hwnd, SW_RESTORE);
    }
  }
  // Compared, and the old target kept, before w.snapshot is overwritten below.
  const bool same = same_participants(w.snapshot, next);
  const std::shared_ptr<const profile::SessionTarget> previous_target = w.snapshot.contact_label;
  w.snapshot = std::move(next);
  remember_code(w);
  if (const auto& target = w.snapshot.contact_label;
      target && (!previous_target || !call::snapshot_texts_eq(*previous_target, *target))) {
    SetWindowTextW(w.hwnd, widen("Quillbeam · " + target->label + " · 지원하기").c_str());
    ui::enable_control(w.hwnd, 272, true);
    ui::broadcast_profile_changed(w.hwnd);
    if (w.page == kNotesPage) reopen_notes_panel(w);
  }
  if (w.tray) {
    const TrayState state = tray_state(w.snapshot);
    w.tray->update(state.text, state.balloon);
  }
  if (!same) {
    if (w.session->hosting) {
      const bool controlled = std::any_of(w.snapshot.rows.begin(), w.snapshot.rows.end(),
                                          [](const call::SnapshotRow& r) { return r.has_control; });
      SetWindowTextW(w.hwnd, controlled ? L"Quillbeam · 원격 제어 중 · 열어서 중지" : L"Quillbeam · 지원받기");
    }
    fill_participants(w);
  }
  // Runs even when the participants are unchanged, since codes, countdowns and notices change
  // without them.
  refresh_status(w);
}

}  // namespace qb::window
