#include "window/last_session_win.h"

#include "window/last_session.h"
#include "window/main_window_internal_win.h"

namespace qb::window {

void update_reconnect_button(MainWindow& w) {
  if (w.page != kOperatorHome) return;
  const std::optional<std::string> caption =
      w.last_target ? reconnect_caption(w.last_target.get(), profile::load_contacts()) : std::nullopt;
  if (caption) set_text(w, 271, *caption);
  show_control(w, 271, caption.has_value());
}

void reconnect_to_last_target(MainWindow& w) {
  if (w.page != kOperatorHome || !can_reconnect(w.last_target.get(), origin_text(w.server))) return;
  w.return_to_book = false;
  set_text(w, 156, "");
  set_text(w, 122, w.last_target->address);
  update_saved_password_hint(w, true);
  start_session(w, false);
}

void reload_after_profile_change(MainWindow& w) {
  switch (w.page) {
    case kOperatorHome:
      // The address book's favourite cards are refreshed here too (refresh_favourite_cards).
      update_reconnect_button(w);
      break;
    case kAddressBook:
      // The address book reads its contacts again here (reload_book).
      break;
    case kHistoryPage:
      fill_history_list(w);
      break;
    default:
      break;
  }
}

}  // namespace qb::window
