/*
 * Refills the operator home's fields with the last target, refreshes the saved-password hint for
 * it and starts a session that does not host.
 */
#include "window/last_session_win.h"

#include "window/last_session.h"
#include "window/main_window_internal_win.h"

namespace qb::window {

void reconnect_to_last_target(MainWindow& w) {
  if (w.page != kOperatorHome || !can_reconnect(w.last_target.get(), origin_text(w.server))) return;
  w.return_to_book = false;
  set_text(w, 156, "");
  set_text(w, 122, w.last_target->address);
  update_saved_password_hint(w, true);
  start_session(w, false);
}

}  // namespace qb::window
