/*
 * Keeps the installed host's icon in the notification area and carries out what its menu asks for.
 * The shell's callback and the taskbar's broadcast enter through relay_tray_message, which posts
 * them back to the same window under other numbers; on_tray_event and on_taskbar_created then act
 * on them with the main window's state. The shell knows the icon by its window and number, so each
 * call builds a fresh record from those two. The tip text lives in the TrayIcon, so a second add()
 * shows the state last given to update().
 */
#include "window/tray_icon_win.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "base/wide_string.h"
#include "ui/native/window_icons_win.h"
#include "window/main_window_internal_win.h"
#include "window/tray_tip.h"

namespace qb::window {
namespace {

constexpr UINT kIconId = 1;

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

// At most N - 1 units are copied, so the terminating zero has a place: a 128-unit field takes 127
// units of text.
template <std::size_t N>
void copy_units(wchar_t (&field)[N], const std::u16string& text) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n * sizeof(wchar_t));
  field[n] = L'\0';
}

void bring_to_front(HWND hwnd) {
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

// A longer class name would be cut to 31 units by the buffer; the 23 units compared here fit.
bool is_installed_window(HWND hwnd) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  return std::wcscmp(name, L"Quillbeam.InstalledHost") == 0;
}

}  // namespace

UINT taskbar_created_message() {
  // Windows gives one number per registered string, so a single registration serves all later
  // comparisons.
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

TrayIcon::~TrayIcon() {
  NOTIFYICONDATAW data = icon_data(window_);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayCallbackMessage;
  UINT dpi = GetDpiForWindow(window_);
  // GetDpiForWindow returns 0 for an invalid window; 96 is the unscaled size.
  if (dpi == 0) dpi = 96;
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
  // LR_SHARED leaves the handle with the system, so it must not be destroyed here, however often
  // the icon is added again.
  data.hIcon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ui::kAppIconResource), IMAGE_ICON, size, size, LR_SHARED));
  copy_units(data.szTip, tray_tip_text(tip_));
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  return added_;
}

void TrayIcon::update(std::string_view state_text, bool balloon) {
  if (state_text == tip_) return;
  // Stored before the shell is asked, so that a later add() starts from the newest text.
  tip_ = std::string(state_text);
  NOTIFYICONDATAW data = icon_data(window_);
  data.uFlags = NIF_TIP;
  copy_units(data.szTip, tray_tip_text(tip_));
  if (balloon) {
    data.uFlags |= NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_units(data.szInfoTitle, tray_balloon_title());
    copy_units(data.szInfo, tray_balloon_text(tip_));
  }
  // A refused change keeps the old tip on the screen; nothing is told to the customer.
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool relay_tray_message(HWND hwnd, UINT message, LPARAM lparam) {
  if (message != kTrayCallbackMessage && message != taskbar_created_message()) return false;
  if (!is_installed_window(hwnd)) return false;
  if (message == kTrayCallbackMessage) {
    PostMessageW(hwnd, kTrayEventMessage, 0, lparam);
  } else {
    PostMessageW(hwnd, kTrayRecreateMessage, 0, 0);
  }
  return true;
}

void on_tray_event(MainWindow& w, UINT mouse) {
  if (mouse == WM_LBUTTONDBLCLK) {
    bring_to_front(w.hwnd);
    return;
  }
  if (mouse != WM_RBUTTONUP) return;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (const TrayMenuItem& item : tray_menu_items(w.session.has_value())) {
    // Command 0 can mark separators because TrackPopupMenu also returns 0 when nothing was chosen,
    // which ends in the default case below.
    if (item.command == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING, item.command, widen(item.text).c_str());
    }
  }
  POINT at{};
  GetCursorPos(&at);
  // The menu's owner must be in the foreground for a click elsewhere to dismiss the menu.
  SetForegroundWindow(w.hwnd);
  const UINT_PTR chosen =
      static_cast<UINT_PTR>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, w.hwnd, nullptr));
  // Without it the menu would not close when the customer clicks elsewhere.
  PostMessageW(w.hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  switch (chosen) {
    case kTrayOpenCommand:
      bring_to_front(w.hwnd);
      break;
    case kTrayStopCommand:
      // Messages are still dispatched while the menu is open, so the session is looked up again
      // instead of relying on the menu's contents.
      if (w.session) signal_session_stop(*w.session);
      w.stop_requested = true;
      break;
    case kTrayQuitCommand:
      // Set before the command is posted, so the flag already stands when the close command is
      // handled.
      w.close_pending = true;
      PostMessageW(w.hwnd, kCommandMessage, kCloseCommandId, 0);
      break;
    default:
      break;
  }
}

void on_taskbar_created(MainWindow& w) {
  if (!w.tray->add()) ShowWindow(w.hwnd, SW_SHOWNORMAL);
}

}  // namespace qb::window
