// The notes tab of the viewer's side panel: the note of the connection's session, loaded once the
// session names the contact, saved by the panel's autosave and before any panel command, and one
// last time when the panel goes away.
#pragma once

#include <windows.h>

#include <memory>

#include "profile/contacts.h"
#include "ui/notes/session_notes.h"

namespace qb::main {

// Loads the note of `target` into the panel of `viewer`. A failure is shown in the panel's status
// line and leaves the notes unloaded, to be tried with the next snapshot.
void load_viewer_notes(HWND viewer, ui::ViewerNote& note, std::shared_ptr<const profile::SessionTarget> target);

// Saves the editor's text when it changed and tells the main windows; throws the save's error.
void save_session_note(HWND viewer, ui::ViewerNote& note);

// The panel goes away: the note is saved one last time, a failure shown with the text so that the
// operator can still copy it; the autosave stops and the note is forgotten.
void save_memo_dialog(HWND viewer, ui::ViewerNote& note);

}  // namespace qb::main
