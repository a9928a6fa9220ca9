// Session notes: the operator's text about one support session of one PC, kept in that session's
// history.json entry on this PC only. Two editors may hold the same note (the main window's notes
// page and the viewer's panel, or two main windows); every save names the note it expects to
// replace, so the second of two conflicting saves fails instead of overwriting the first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "profile/contacts.h"
#include "profile/history.h"

namespace qb::ui {

using profile::SessionTarget;

// Status line texts of a notes editor.
inline constexpr std::string_view kNoteLocalOnly = "이 상담원 PC에만 자동 저장됩니다.";
inline constexpr std::string_view kNoteSaving = "저장 중…";
inline constexpr std::string_view kNoteSaved = "상담원 PC에 저장됨";
// The editor's autosave timer: one shot, restarted by every change.
inline constexpr std::uintptr_t kNoteTimerId = 42;
inline constexpr std::uint32_t kNoteAutosaveMs = 450;

// What an editor shows of a session besides its note.
struct NoteDetail {
  std::optional<profile::Contact> contact;  // the first address-book entry of the PC
  profile::History entry;                   // the session's history entry
  std::string previous;                     // the previous note of the same PC, as one line
};

// The detail of `target` from the loaded history and contacts (file order): its first entry, the
// nearest earlier entry of the same PC whose note is not blank ("{time}   {note}", the note cut to
// 64 characters, or "작성된 메모 없음"), and the PC's first contact. Throws
// "상담 이력을 찾을 수 없습니다." when the history has no entry for the session.
NoteDetail note_detail_from(std::vector<profile::History> history, const std::vector<profile::Contact>& contacts,
                            const SessionTarget& target);

// The same from the profile's files; their read errors are thrown as they are.
NoteDetail note_detail_text(const SessionTarget& target);

// Saves `text` as the note of `target` unless it equals `saved_note`, which is what the save
// expects to replace; on success `saved_note` becomes `text`. True when history.json was written.
// Throws the history's errors (the conflict and the trimmed entry included) with `saved_note` kept.
bool store_note(const SessionTarget& target, std::string& saved_note, std::string_view text);

// A note that could not be saved when its page was left, offered again when the same session's
// notes are opened in the same window.
struct NoteDraft {
  SessionTarget target;
  std::string expected;  // the note the failed save expected to replace
  std::string text;      // the unsaved editor text
};

// The notes page's texts for one session.
struct NotesPageTexts {
  std::string heading;   // 277: the PC's name and address
  std::string pc_memo;   // 278: the address book's memo of the PC
  std::string previous;  // 279: the previous note of the PC
  std::string time;      // 280: when the session was
  std::string editor;    // 275: the note, or a restored draft
  std::string back;      // 276
  bool draft_restored = false;  // the editor differs from the saved note: save it again
};

// The main window's notes page: the session whose note is open, the note as last loaded or saved,
// and the drafts of earlier failed saves. Lives on the window's thread.
class NotesPage {
 public:
  // Loads the note of `target` (a restored draft first) and makes it the open one. On an error
  // nothing changes. `collapses` names the back button for the session page ("메모 접기").
  NotesPageTexts open(const SessionTarget& target, bool collapses);

  // Whether a change of the editor to `editor_text` is to be saved (after the pause).
  bool needs_save(std::string_view editor_text) const;

  // Saves the editor's text for the open session: false when there is none or nothing changed.
  // Throws the save's error.
  bool save(std::string_view editor_text);

  // After a failed save on leaving the page: the open session's text becomes a draft.
  void keep_draft(std::string editor_text);

  // Forgets the open session.
  void clear();

  const std::optional<SessionTarget>& target() const { return target_; }
  const std::string& saved_note() const { return saved_note_; }
  const std::vector<NoteDraft>& drafts() const { return drafts_; }

 private:
  std::optional<SessionTarget> target_;
  std::string saved_note_;
  std::vector<NoteDraft> drafts_;
};

// The error box text when a note that could not be saved became a draft.
std::string note_draft_failure_text(const Error& error);

// The viewer panel's note: the connection's target once its notes are loaded, and the note as
// last loaded or saved.
struct ViewerNote {
  std::shared_ptr<const SessionTarget> target;
  std::string saved_note;
};

// The viewer panel's texts once the notes of its connection are loaded.
struct ViewerNoteTexts {
  std::string customer;  // 1042: the PC's label and its address-book memo, on two lines
  std::string previous;  // 1043
  std::string editor;    // 275
};

// Loads the note of `target` into `note` (the target kept, the note as the saved text). Throws
// note_detail_text's errors with `note` unchanged.
ViewerNoteTexts load_viewer_note(ViewerNote& note, std::shared_ptr<const SessionTarget> target);

// Saves the viewer editor's text: false when no notes are loaded or nothing changed.
bool save_viewer_note(ViewerNote& note, std::string_view editor_text);

// The error box text when the viewer's panel goes away with a note that could not be saved.
std::string viewer_note_lost_text(const Error& error, std::string_view editor_text);

}  // namespace qb::ui
