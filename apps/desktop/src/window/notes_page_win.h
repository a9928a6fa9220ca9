// The notes page (page 10) of the main window: one session's note, saved 450 ms after the last
// change and whenever the page is left; a save that fails on leaving keeps a draft.
#pragma once

#include <cstdint>

#include "profile/contacts.h"

namespace qb::window {

struct MainWindow;

// Opens page 10 for the session, returning to `return_page` (page 1 folds the notes away).
// Throws "상담 이력을 찾을 수 없습니다." and the profile's errors; the window stays as it was.
void open_notes_panel(MainWindow& w, const profile::SessionTarget& target, std::uint8_t return_page);
// EN_CHANGE of the editor 275 on page 10: a changed note is saved after the pause.
void on_note_edited(MainWindow& w);
// Saves the editor's text when it changed; throws the save's error.
void save_note_from_editor(MainWindow& w);
// Saves and forgets the open note; a failure keeps it as a draft and says so in an error box.
void close_notes_panel(MainWindow& w);
// The notes buttons 272, 273, 274 and 276: false for any other id.
bool handle_notes_click(MainWindow& w, std::uint32_t id);
// The autosave timer.
void on_notes_timer(MainWindow& w);
// Page 10 follows the running session to its new target (the snapshot's); an error goes to the
// status line.
void reopen_notes_panel(MainWindow& w);

}  // namespace qb::window
