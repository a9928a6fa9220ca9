// The installed host's icon in the notification area: its tip follows the session, a balloon
// announces requests and operators, and its menu opens the window, stops the connection or quits.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qb::window {

struct MainWindow;

// The icon's callback message, and what the window procedure relays it as to the loop.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 10;
inline constexpr UINT kTrayEventMessage = WM_APP + 11;
inline constexpr UINT kTrayRecreateMessage = WM_APP + 12;

// The registered "TaskbarCreated" message, registered on first use.
UINT taskbar_created_message();

// Icon 1 of `window`; removed from the notification area when dropped.
class TrayIcon {
 public:
  TrayIcon(HWND window, std::string_view tip) : window_(window), tip_(tip) {}
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon();

  // Adds the icon with the current tip; remembers and returns whether the shell took it.
  bool add();
  // Shows `state_text` in the tip, with a balloon when asked; a text already shown sends nothing.
  void update(std::string_view state_text, bool balloon);

  bool added() const { return added_; }
  const std::string& tip() const { return tip_; }

 private:
  HWND window_;
  std::string tip_;
  bool added_ = false;
};

// The installed host's window procedure hands the icon's callback and the taskbar's re-creation
// to the loop; true when `message` was one of them.
bool relay_tray_message(HWND hwnd, UINT message, LPARAM lparam);

// WM_APP+11: the icon's mouse message `mouse` (the menu on a right click, the window on a double
// click).
void on_tray_event(MainWindow& w, UINT mouse);

// WM_APP+12: the icon is added again; the window shows when the shell refuses it.
void on_taskbar_created(MainWindow& w);

}  // namespace qb::window
