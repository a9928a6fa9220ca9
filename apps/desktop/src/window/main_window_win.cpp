/*
 * Builds the main window, then runs its message loop until the program is to end. The start checks
 * access and the one-instance lock before any window exists, then creates the window, fonts and
 * controls in that order, shows the first page and may begin hosting before it enters the loop.
 * One MainWindow on the stack of run_main_window holds the state, and the loop passes it by
 * reference to the handlers. Several loop cases turn a handler's Error into status text or an
 * error box; an exception that leaves the loop destroys the window and goes on to the caller.
 */
#include "window/main_window_win.h"

#include "window/main_window_internal_win.h"

#include <algorithm>
#include <utility>
#include <commctrl.h>
#include <filesystem>
#include <shellapi.h>

#include "base/dpi_scale.h"
#include "base/wide_string.h"
#include "boot/enrollment_store.h"
#include "profile/device.h"
#include "profile/password.h"
#include "profile/profile_dir.h"
#include "ui/native/error_box_win.h"
#include "ui/native/profile_changed_win.h"
#include "ui/native/window_icons_win.h"
#include "window/notes_page_win.h"
#include "window/book_win.h"
#include "window/last_session_win.h"
#include "window/placement.h"
#include "window/tray_tip.h"

namespace qb::window {

// The control table spells the Windows style values itself, for the native tests.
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

// Start-up

static void create_controls(MainWindow& w) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const ControlSpec& spec : control_table()) {
    const ControlClass cls = control_class(spec);
    const std::wstring caption = widen(spec.caption, false);
    const std::wstring class_name(cls.class_name.begin(), cls.class_name.end());
    // Controls start with no position or size, since relayout_for_dpi follows once they all exist.
    // For a child window the HMENU argument carries the control ID, which GetDlgCtrlID returns
    // later.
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
  // A zero mask in wParam applies all the styles given in lParam.
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER);
  const wchar_t* columns[] = {L"시각", L"고객 PC", L"상담원", L"활동"};
  for (int i = 0; i < 4; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    // LVCOLUMNW takes a non-const pointer, but inserting a column only reads the text.
    column.pszText = const_cast<wchar_t*>(columns[i]);
    column.cx = history_column_width(i, 96);
    SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

// The installed host runs once per profile: a second start hands over to the first window.
static std::optional<profile::FileLock> take_tray_lock(bool tray, bool& already_running) {
  profile::FileLock lock = profile::FileLock::open(profile::profile_dir() / "tray.lock");
  bool locked = false;
  try {
    locked = lock.try_lock();
  } catch (const Error& e) {
    throw Error("호스트 실행 상태를 확인할 수 없습니다.", e);
  }
  if (locked) return lock;
  // Tells the caller that the empty result means another process holds the lock; a failed check
  // throws instead.
  already_running = true;
  if (!tray) {
    // The first process may hold the lock before its window exists, so the search is repeated: 20
    // tries with pauses of 50 ms, about one second in all. A tray start skips this and leaves the
    // first window as it is.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // The class name must match the one run_main_window registers for the installed host.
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
static void send_dropped_files(MainWindow& w, HDROP drop) {
  std::vector<std::filesystem::path> paths;
  // Index 0xFFFFFFFF asks for the number of files; a null buffer, as used below, asks for one
  // path's length without its terminator.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    // One extra character makes room for the terminator, which the resize drops again: a path of
    // 10 characters is read into 11 and cut back to 10.
    std::wstring path(length + 1, L'\0');
    DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(length);
    paths.emplace_back(path);
  }
  // The paths are copied by now, so the drop handle is freed before the checks below can throw.
  DragFinish(drop);
  if (w.page != kSessionPage || w.stop_requested) throw Error("지원 세션에서 파일을 보내세요.");
  const call::SnapshotRow* row = selected_participant_row(w.snapshot, w.selected_participant);
  if (!row || !row->files_open || row->transferring) throw Error("전송할 참가자를 선택하고 진행 중인 전송을 마치세요.");
  if (w.snapshot.paused) throw Error("일시정지 중입니다.");
  send_file_request(w, row->id, call::event::SendFiles{std::move(paths)});
}

// Escape presses the back or cancel button of the page; on page 1 it only closes the list.
static std::uint32_t escape_command(std::uint8_t page) {
  switch (page) {
    case kAddressBook: return 164;
    case kAccessSettings: return 170;
    case kHistoryPage: return 187;
    case kDiagnosticsPage: return 195;
    case kReceiveFilesPage: return 208;
    case kLoginPage: return 227;
    case kContactEditPage: return 239;
    case kNotesPage: return 276;
    // Zero means the page has no such button; the loop then lets the key go on to
    // IsDialogMessageW.
    default: return 0;
  }
}

static bool is_enter_or_escape(const MSG& msg) {
  return msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE);
}

// Enter on the login, password and target fields presses the page's main button.
static std::uint32_t enter_command(const MainWindow& w, HWND focus) {
  // The ID counts only together with its page. Other fields yield 0, which leaves Enter to the
  // dialog handling, for instance in a multiline edit.
  const int id = GetDlgCtrlID(focus);
  if (w.page == kLoginPage && (id == 223 || id == 225)) return 226;
  if (w.page == kOperatorHome && (id == 122 || id == 156)) return 123;
  if (w.page == kAccessSettings && (id == 166 || id == 167)) return 168;
  return 0;
}

// While the viewer is in front, the hidden main window's status line would go unseen.
static void show_viewer_aware_error(const MainWindow& w, const std::string& text) {
  // The stored handle can outlive its window, so IsWindow decides whether a viewer is really
  // there.
  if (w.viewer_window != nullptr && IsWindow(w.viewer_window)) {
    ui::show_error_box(text);
  } else {
    set_status(w, text);
  }
}

// Each message is offered to the book's navigation first, then to the Enter and Escape shortcuts,
// then to dialog keys and normal dispatch. Only the main window's own application messages,
// WM_TIMER and WM_NULL get as far as the switch. The loop returns on WM_QUIT or when a command
// says to stop.
static void run_loop(MainWindow& w) {
  MSG msg;
  while (true) {
    // GetMessageW has three outcomes, 0 for WM_QUIT, -1 for failure and otherwise a message, so
    // the result cannot be tested as a plain true or false.
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return;
    if (got == -1) throw Error("창 메시지를 읽을 수 없습니다.");
    const bool own = msg.hwnd == w.hwnd || IsChild(w.hwnd, msg.hwnd);
    if (own && (w.page == kOperatorHome || w.page == kAddressBook) && handle_book_navigation(w, msg)) continue;
    if (is_enter_or_escape(msg) && own) {
      if (msg.wParam == VK_RETURN) {
        if (const std::uint32_t id = enter_command(w, msg.hwnd)) {
          // Posted rather than called, so the key takes the same path as other commands, with the
          // same error display. A wParam of 226 splits into ID 226 and notification code 0.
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
    // WM_PAINT for the main window lies below WM_APP and is dispatched here. WM_TIMER and WM_NULL
    // lie below it too, but are let through to the switch. Messages for child windows are
    // dispatched whatever their number.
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
        // The error is shown before keep_running is tested, so a command that ends the loop can
        // still report one.
        if (outcome.error) show_viewer_aware_error(w, outcome.error->message());
        if (!outcome.keep_running) return;
        break;
      }
      case kDpiMessage: {
        // The controls take the new fonts before the old ones are deleted.
        ui::FontSet old = std::exchange(w.fonts, ui::create_fonts(window_dpi(w.hwnd)));
        relayout_for_dpi(w);
        InvalidateRect(w.hwnd, nullptr, TRUE);
        break;
      }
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
          show_viewer_aware_error(w, e.message());
        }
        break;
      case kHistorySelectionMessage:
        // The message is queued, so the page may have changed before it arrives.
        if (w.page == kHistoryPage) update_history_detail(w);
        break;
      case kBookScrollMessage:
        on_book_scroll(w, static_cast<unsigned>(msg.wParam), static_cast<int>(msg.lParam));
        break;
      case ui::kProfileChangedMessage:
        try {
          on_profile_changed(w);
        } catch (const Error& e) {
          set_status(w, e.message());
        }
        break;
      case kLoginCheckMessage:
        if (!w.session) check_login_state(w);
        break;
      case kRestoreMessage:
        if (w.tray) {
          ShowWindow(w.hwnd, SW_RESTORE);
          SetForegroundWindow(w.hwnd);
        }
        break;
      case kCloseForInstallMessage:
        if (w.tray) {
          // Set before the close command is posted, so that command's handler already finds the
          // flag.
          w.close_pending = true;
          PostMessageW(w.hwnd, kCommandMessage, kCloseCommandId, 0);
        }
        break;
      case kTrayEventMessage:
        if (w.tray) on_tray_event(w, static_cast<UINT>(msg.lParam));
        break;
      case kTrayRecreateMessage:
        if (w.tray) on_taskbar_created(w);
        break;
      case kViewerOpenedMessage:
        // A viewer that reports itself after its session has ended must not hide the window.
        if (w.session && !w.session->hosting && IsWindow(reinterpret_cast<HWND>(msg.lParam))) {
          w.viewer_window = reinterpret_cast<HWND>(msg.lParam);
          // The page changes while the window is still visible state-wise; hiding comes last, and
          // w.page is then kSessionPage for the messages that follow.
          if (w.page != kSessionPage) show_page(w, kSessionPage);
          ShowWindow(w.hwnd, SW_HIDE);
        }
        break;
      case kPointerMessage:
        // The old ring goes in every case, even when paused or no longer hosting, so a new pointer
        // replaces it instead of adding a second.
        w.pointer_ring.destroy();
        if (w.session && w.session->hosting && !w.snapshot.paused) {
          w.pointer_ring.show(w.hwnd, static_cast<std::int32_t>(msg.wParam), static_cast<std::int32_t>(msg.lParam),
                              window_dpi(w.hwnd));
        }
        break;
      case WM_TIMER:
        if (msg.wParam == kSessionTimer) {
          on_session_tick(w);
          // Runs after the tick, so it sees the pause state and the session as the tick left them.
          w.pointer_ring.expire(w.snapshot.paused, w.session.has_value());
        }
        if (msg.wParam == kLoginTimer) check_login_state(w);
        if (msg.wParam == ui::kNoteTimerId) on_notes_timer(w);
        break;
      // An empty message wakes the loop and brings the session up to date without waiting for the
      // timer.
      case WM_NULL:
        on_session_tick(w);
        break;
      default:
        // Application messages without a handler of the loop are the window procedure's.
        DispatchMessageW(&msg);
        break;
    }
  }
}

void run_main_window(const MainWindowSetup& setup) {
  // Declared before the window state so that it is destroyed after it: the lock is held until this
  // function returns.
  std::optional<profile::FileLock> tray_lock;
  if (setup.installed && !boot::profile_dir_overridden()) {
    // A Windows account the installation gave no access cannot host here; started from the tray
    // entry at sign-in it goes away quietly.
    try {
      boot::check_enrollment_key_access();
    } catch (const Error&) {
      if (setup.tray) return;
      throw;
    }
  }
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
  // Starts from the client size at the system DPI and is grown by the caption and borders. That
  // can move left and top below zero, so width and height are taken as differences.
  RECT outer{0, 0, scale_length(kClientWidth, dpi), scale_length(kClientHeight, dpi)};
  AdjustWindowRectExForDpi(&outer, window_style, FALSE, WS_EX_CONTROLPARENT, dpi);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centres the window in the work area. With a work area from 0 to 1920, a width of 1000 gives
  // 460; a width of 2100 would give -90 and is held at 0, so the left edge stays on screen.
  const int left = std::max<int>(work.left, work.left + (work.right - work.left - width) / 2);
  const int top = std::max<int>(work.top, work.top + (work.bottom - work.top - height) / 2);

  MainWindow w;
  // Only the address is kept, so the caller's setup must live as long as this call.
  w.setup = &setup;
  w.server = setup.server;
  w.hwnd = CreateWindowExW(WS_EX_CONTROLPARENT, class_name, L"Quillbeam · 원격 지원", window_style, left, top, width,
                           height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (w.hwnd == nullptr) throw Error("원격지원 창을 열 수 없습니다.");
  try {
    ui::set_window_icons(w.hwnd);
    if (setup.installed) {
      // An engaged w.tray also marks the installed host for the loop, whose restore, install and
      // tray cases do nothing without it.
      w.tray.emplace(w.hwnd, kTrayIdleText);
      w.tray->add();
    }
    // The window exists now, so its own DPI takes the place of the system value used for the first
    // size.
    w.fonts = ui::create_fonts(window_dpi(w.hwnd));
    create_controls(w);
    relayout_for_dpi(w);
    // w.page starts out as kHostHome; 255 makes the first show_page a change of page even when
    // kHostHome is the one to show.
    w.page = 255;
    show_page(w, has_operator_login(w) ? kOperatorHome : kHostHome);
    if (setup.start_hosting) {
      std::optional<profile::DeviceIdentity> identity;
      try {
        identity = profile::load_device_identity(profile::PasswordUpdate::Keep());
      } catch (const Error& e) {
        // A failed load is only reported: identity stays empty, hosting is skipped and the window
        // still opens.
        set_status(w, e.message());
      }
      // The installed host hosts only for the enrollment that belongs to this server and
      // identity; an enrollment that cannot be read ends start-up.
      const bool host = identity && (setup.installed ? identity->password && boot::enrollment_matches(w.server, *identity)
                                                     : (w.page == kHostHome || identity->password));
      // Dropped here so that this copy is gone before the session starts.
      identity.reset();
      if (host) {
        try {
          start_session(w, true);
        } catch (const Error& e) {
          set_status(w, e.message());
        }
      }
    }
    // Without a tray icon to bring it back, a --tray start shows the window as well.
    if (!(setup.tray && w.tray && w.tray->added())) {
      ShowWindow(w.hwnd, SW_SHOWNORMAL);
      UpdateWindow(w.hwnd);
    }
    run_loop(w);
  } catch (...) {
    // The window may already have been destroyed while the loop ran, hence the test before
    // destroying it.
    if (IsWindow(w.hwnd)) DestroyWindow(w.hwnd);
    throw;
  }
  // The loop can end while a session is still running; it is told to stop before its handle goes
  // away with w.
  if (w.session) signal_session_stop(*w.session);
}

}  // namespace qb::window
