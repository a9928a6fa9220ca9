/*
 * Moves note text between the `ui` note functions and the controls of the viewer window. Loading
 * fills the controls, an ordinary save lets its error reach the caller, and the closing save
 * catches an Error itself because its cleanup must still run.
 */
#include "main/viewer_notes_win.h"

#include "ui/native/control_text_win.h"
#include "ui/native/error_box_win.h"
#include "ui/native/profile_changed_win.h"

namespace qb::main {
namespace {

constexpr int kEditor = 275;
constexpr int kStatus = 103;

std::string editor_text(HWND viewer) { return ui::get_control_text(GetDlgItem(viewer, kEditor)); }

}  // namespace

void load_viewer_notes(HWND viewer, ui::ViewerNote& note, std::shared_ptr<const profile::SessionTarget> target) {
  try {
    // All texts are fetched before the first control is written, so a failed load changes only the
    // status line.
    const ui::ViewerNoteTexts texts = ui::load_viewer_note(note, std::move(target));
    ui::set_control_text(viewer, 1042, texts.customer);
    ui::set_control_text(viewer, 1043, texts.previous);
    ui::set_control_text(viewer, kEditor, texts.editor);
    ui::set_control_text(viewer, kStatus, ui::kNoteLocalOnly);
  } catch (const Error& e) {
    ui::set_control_text(viewer, kStatus, e.message());
  }
}

void save_session_note(HWND viewer, ui::ViewerNote& note) {
  // A false result leaves the status line alone and sends no broadcast.
  if (!ui::save_viewer_note(note, editor_text(viewer))) return;
  ui::set_control_text(viewer, kStatus, ui::kNoteSaved);
  // The viewer is no main window: every main window hears of it.
  ui::broadcast_profile_changed(viewer);
}

void save_memo_dialog(HWND viewer, ui::ViewerNote& note) {
  try {
    save_session_note(viewer, note);
  } catch (const Error& e) {
    ui::show_error_box(ui::viewer_note_lost_text(e, editor_text(viewer)));
  }
  // Reached after a failed save too, since the catch above does not return.
  KillTimer(viewer, ui::kNoteTimerId);
  note = ui::ViewerNote{};
}

}  // namespace qb::main
