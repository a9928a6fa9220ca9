// The main window's state and the operations its parts share: pages and status
// (pages_win.cpp), the session (session_task_win.cpp), commands and account jobs
// (commands_win.cpp), painting and the window procedure (paint_win.cpp), start-up and the
// message loop (main_window_win.cpp), the notes page (notes_page_win.cpp), the tray icon
// (tray_icon_win.cpp). Only those files
// include it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/runtime.h"
#include "call/session_event.h"
#include "call/snapshot.h"
#include "operator/login.h"
#include "profile/contacts.h"
#include "profile/file_lock.h"
#include "profile/history.h"
#include "ui/book/address_book.h"
#include "ui/native/fonts_win.h"
#include "ui/notes/session_notes.h"
#include "window/main_window_win.h"
#include "window/page_table.h"
#include "window/pointer_ring_win.h"
#include "window/status_view.h"
#include "window/tray_icon_win.h"

namespace qb::window {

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
  ui::NotesPage notes;  // page 10
  std::optional<std::uint8_t> notes_return_page;
  PointerRing pointer_ring;
  bool history_detail = false;
  ui::BookState book;
  bool return_to_book = false;  // the session was started from the book page: return there after it
  HWND viewer_window = nullptr;
  std::optional<TrayIcon> tray;  // the installed host's only
  // The target of the session that ended last: the reconnect button 271 and the previous note 273.
  std::shared_ptr<const profile::SessionTarget> last_target;
  bool hosting_stopped = false, connect_after_login = false, fixed_id_mode = false, session_mark = false,
       stop_requested = false, close_pending = false, request_card_shown = false;
  std::uint8_t login_return_page = kOperatorHome, home_page = kHostHome, page = kHostHome;
};

// What handle_main_command tells the loop.
struct CommandOutcome {
  bool keep_running = true;
  std::optional<Error> error;
};

// Controls and texts.
HWND control(const MainWindow& w, std::uint32_t id);
void set_text(const MainWindow& w, std::uint32_t id, std::string_view text);
void show_control(const MainWindow& w, std::uint32_t id, bool visible);
void set_status(const MainWindow& w, std::string_view text);
std::uint32_t window_dpi(HWND hwnd);
// The origin text of the window's signaling server address; throws the address rule's Error.
std::string origin_text(const std::string& server);
// A usable operator login is saved for the window's server (never on the installed host).
bool has_operator_login(const MainWindow& w);

// Pages, placement and status (pages_win.cpp).
void place_control_now(MainWindow& w, const ControlSpec& spec, std::uint32_t dpi);
void relayout_for_dpi(MainWindow& w);
void show_page(MainWindow& w, std::uint8_t page);
void check_login_state(MainWindow& w);
void open_login_page(MainWindow& w, const std::string& origin, bool connect_after_login);
void open_operator_page(MainWindow& w, std::uint8_t page);
void set_id_mode(MainWindow& w, bool fixed);
void update_saved_password_hint(MainWindow& w, bool force);
void update_history_detail(MainWindow& w);
void fill_history_list(MainWindow& w);
void toggle_history_detail(MainWindow& w);
void refresh_status(MainWindow& w);
void fill_participants(MainWindow& w);

// The session (session_task_win.cpp).
void start_session(MainWindow& w, bool hosting);
void signal_session_stop(SessionHandle& session);
void on_session_tick(MainWindow& w);

// Commands (commands_win.cpp).
CommandOutcome handle_main_command(MainWindow& w, std::uint32_t id, std::uint32_t code);
void send_session_command(MainWindow& w, std::string_view word);
void send_file_request(MainWindow& w, const std::string& peer, call::event::FileRequestKind request);
void on_account_outcome(MainWindow& w);

// The window procedure of both class names (paint_win.cpp).
LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace qb::window
