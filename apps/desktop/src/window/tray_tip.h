// What the installed host's tray icon says: the state text for a snapshot, and the tip, balloon
// title and balloon text cut to the sizes the notification area's record holds, and its menu.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "call/snapshot.h"

namespace qb::window {

// The state text when no session runs: at start-up and after a session has ended.
inline constexpr std::string_view kTrayIdleText = "접속 대기 중지";

struct TrayState {
  std::string text;
  bool balloon = false;  // a join request waits or someone is viewing
};

// The first state row that applies to a running session's snapshot.
TrayState tray_state(const call::SessionSnapshot& snapshot);

// "Quillbeam 호스트 · " and the state text in UTF-16, cut after 127 code units (the tip field
// keeps its 128th for the terminating zero).
std::u16string tray_tip_text(std::string_view state_text);

// The balloon's title and text (the state text without the prefix), cut after 63 and 255 code units.
std::u16string tray_balloon_title();
std::u16string tray_balloon_text(std::string_view state_text);

// The icon's right-click menu, top to bottom: command 1 opens the window, 2 stops the session
// (only while one runs), a separator (command 0), 3 quits the host.
inline constexpr unsigned kTrayOpenCommand = 1, kTrayStopCommand = 2, kTrayQuitCommand = 3;
struct TrayMenuItem {
  unsigned command;
  std::string_view text;
};
std::vector<TrayMenuItem> tray_menu_items(bool session);

// `text` in UTF-16 cut after `units` code units.
std::u16string cut_utf16(std::string_view text, std::size_t units);

}  // namespace qb::window
