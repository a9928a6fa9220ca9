// The main window's part of the session that ended last and of profile changes made elsewhere.
#pragma once

namespace qb::window {

struct MainWindow;

// Shows 271 with its caption when the last session's PC can be reached again, else hides it.
// Throws the contacts' read Error.
void update_reconnect_button(MainWindow& w);

// 271: connects again to the last session's fixed PC ID on page 2.
void reconnect_to_last_target(MainWindow& w);

// Another main window changed contacts, history or notes: the page shown reads them again.
// Throws the read Error.
void reload_after_profile_change(MainWindow& w);

}  // namespace qb::window
