/*
 * Shows one session's note in an editor page and gets its text stored: when typing pauses, when
 * the back button is used and when the panel closes. Opening loads the texts through `w.notes` and
 * shows the page, an edit restarts the autosave timer, and the saves all go through
 * save_note_from_editor, which lets errors out so that its caller decides how to report them. The
 * open target lives in `w.notes` and the way back in `w.notes_return_page`, so a save has to run
 * before the target is cleared.
 */
#include "window/notes_page_win.h"

#include <commctrl.h>

#include "profile/show_notes.h"
#include "ui/native/control_text_win.h"
#include "ui/native/error_box_win.h"
#include "ui/native/profile_changed_win.h"
#include "window/book_win.h"
#include "window/main_window_internal_win.h"

namespace qb::window {
namespace {

constexpr std::uint32_t kEditor = 275;

std::string editor_text(const MainWindow& w) { return ui::get_control_text(control(w, kEditor)); }

}  // namespace

void open_notes_panel(MainWindow& w, const profile::SessionTarget& target, std::uint8_t return_page) {
  // Another note may still be in the editor; it is saved under its own target before the fields
  // below are overwritten.
  if (w.page == kNotesPage) close_notes_panel(w);
  const ui::NotesPageTexts texts = w.notes.open(target, return_page == kSessionPage);
  w.notes_return_page = return_page;
  set_text(w, 277, texts.heading);
  set_text(w, 278, texts.pc_memo);
  set_text(w, 279, texts.previous);
  set_text(w, 280, texts.time);
  set_text(w, kEditor, texts.editor);
  set_text(w, 276, texts.back);
  show_page(w, kNotesPage);
  set_status(w, ui::kNoteLocalOnly);
  // Nobody typed the restored draft, so the edit handler is called directly to schedule its save.
  // It comes after the local-only status, which its own status replaces.
  if (texts.draft_restored) on_note_edited(w);
  refresh_status(w);
}

void on_note_edited(MainWindow& w) {
  // Returning here leaves a timer that is already running alone; its tick then goes through the
  // normal save.
  if (!w.notes.needs_save(editor_text(w))) return;
  set_status(w, ui::kNoteSaving);
  // Set again before it fires, the timer starts over: a burst of typing is saved once.
  SetTimer(w.hwnd, ui::kNoteTimerId, ui::kNoteAutosaveMs, nullptr);
}

void save_note_from_editor(MainWindow& w) {
  if (!w.notes.target()) return;
  const std::string text = editor_text(w);
  // Other windows are told, and the loaded history rows patched, only when `save` returns true. A
  // row matches on server, address and session together. The saved status appears either way.
  if (w.notes.save(text)) {
    ui::broadcast_profile_changed(w.hwnd);
    const profile::SessionTarget& t = *w.notes.target();
    for (profile::History& row : w.history_rows) {
      if (row.server == t.server && row.address == t.address && row.session == t.session) row.note = text;
    }
  }
  set_status(w, ui::kNoteSaved);
}

void close_notes_panel(MainWindow& w) {
  KillTimer(w.hwnd, ui::kNoteTimerId);
  try {
    save_note_from_editor(w);
  } catch (const Error& e) {
    w.notes.keep_draft(editor_text(w));
    ui::show_error_box(ui::note_draft_failure_text(e));
  }
  // The target goes before the editor is emptied: without a target save_note_from_editor returns
  // at once, so the blank text cannot be stored over the note.
  w.notes.clear();
  set_text(w, kEditor, "");
}

void on_notes_timer(MainWindow& w) {
  // A Windows timer repeats until it is killed, so this makes it fire once per pause. After a
  // failed save the text and target stay, and the next edit or leaving the page tries again.
  KillTimer(w.hwnd, ui::kNoteTimerId);
  try {
    save_note_from_editor(w);
  } catch (const Error& e) {
    set_status(w, e.message());
  }
}

// The back button: the note is saved before the page is left, and a failure keeps the page.
static void leave_notes_page(MainWindow& w) {
  save_note_from_editor(w);
  const std::uint8_t page = w.notes_return_page.value_or(w.home_page);
  w.notes_return_page.reset();
  if (page == kSessionPage) {
    profile::set_show_notes(false);
    show_page(w, kSessionPage);
    refresh_status(w);
    return;
  }
  show_page(w, page);
  // The list is filled again after the save, so it is built from rows that already carry the new
  // note.
  if (page == kHistoryPage) fill_history_list(w);
  if (page == kAddressBook) reload_book(w);
}

bool handle_notes_click(MainWindow& w, std::uint32_t id) {
  switch (id) {
    case 272:
      if (w.page == kNotesPage) {
        SetFocus(control(w, kEditor));
      } else if ((w.page == kSessionPage || w.page == kDiagnosticsPage || w.page == kReceiveFilesPage) &&
                 w.snapshot.contact_label) {
        // A copy: the snapshot's record may be replaced while the page is open.
        const profile::SessionTarget target = *w.snapshot.contact_label;
        open_notes_panel(w, target, kSessionPage);
        // Reached only when opening did not throw, so the setting is not turned on for a page that
        // failed to open.
        profile::set_show_notes(true);
      }
      return true;
    case 273:
      if ((w.page == kOperatorHome || w.page == kAddressBook) && w.last_target && has_operator_login(w)) {
        const profile::SessionTarget target = *w.last_target;
        open_notes_panel(w, target, w.page);
      }
      return true;
    case 274: {
      if (w.page != kHistoryPage || !has_operator_login(w)) return true;
      const LRESULT index = SendMessageW(control(w, 186), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
      // LVM_GETNEXTITEM gives -1 when nothing is selected; the upper bound guards against a list
      // that shows more rows than `history_rows` holds.
      if (index < 0 || static_cast<std::size_t>(index) >= w.history_rows.size()) return true;
      const profile::History& row = w.history_rows[static_cast<std::size_t>(index)];
      open_notes_panel(w, profile::contact_label(row.session, row.server, row.address, row.computer), kHistoryPage);
      return true;
    }
    case 276:
      if (w.page == kNotesPage) leave_notes_page(w);
      return true;
    default:
      return false;
  }
}

void reopen_notes_panel(MainWindow& w) {
  if (!w.snapshot.contact_label) return;
  // Copied because open_notes_panel first saves and closes the old note, and the snapshot's record
  // may be replaced before the new target is read.
  const profile::SessionTarget target = *w.snapshot.contact_label;
  try {
    open_notes_panel(w, target, kSessionPage);
  } catch (const Error& e) {
    set_status(w, e.message());
  }
}

}  // namespace qb::window
