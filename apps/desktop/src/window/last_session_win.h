// The main window's part of the session that ended last.
#pragma once

namespace qb::window {

struct MainWindow;

// 271: connects again to the last session's fixed PC ID on page 2.
void reconnect_to_last_target(MainWindow& w);

}  // namespace qb::window
