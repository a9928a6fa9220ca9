/*
 * Loads, edits and stores the note of one session for the notes page and for the viewer. Both get
 * their data through note_detail_text and save through store_note, which compares the editor with
 * the last text known to be saved. NotesPage also holds unsaved drafts in memory: keep_draft puts
 * the open session's text aside, and the next open of that session takes it back. Failures arrive
 * as Error, and two helpers here turn them into messages.
 */
#include "ui/notes/session_notes.h"

#include <algorithm>
#include <utility>

#include "base/ellipsize.h"
#include "base/white_space.h"

namespace qb::ui {
namespace {

// A session is identified by all three fields together; server and address alone name the PC, as
// the searches below use them.
bool same_session(const profile::History& h, const SessionTarget& t) {
  return h.server == t.server && h.address == t.address && h.session == t.session;
}

}  // namespace

NoteDetail note_detail_from(std::vector<profile::History> history, const std::vector<profile::Contact>& contacts,
                            const SessionTarget& target) {
  const auto entry =
      std::find_if(history.begin(), history.end(), [&](const profile::History& h) { return same_session(h, target); });
  if (entry == history.end()) throw Error("상담 이력을 찾을 수 없습니다.");
  NoteDetail detail;
  detail.previous = "작성된 메모 없음";
  // Walks back from the entry to the nearest one of the same PC with a note that is not blank. For
  // an entry at index 3 it looks at 2, 1, 0; for index 0 the loop does not run and the default
  // text stays. This relies on earlier sessions standing before later ones.
  for (auto earlier = entry; earlier != history.begin();) {
    --earlier;
    if (earlier->server != target.server || earlier->address != target.address) continue;
    if (trim_white_space(earlier->note).empty()) continue;
    detail.previous = earlier->time + "   " + ellipsize_middle(earlier->note, 64);
    break;
  }
  const auto contact = std::find_if(contacts.begin(), contacts.end(), [&](const profile::Contact& c) {
    return c.server == target.server && c.address == target.address;
  });
  if (contact != contacts.end()) detail.contact = *contact;
  // Moved last, because the loop above still reads the history through this iterator.
  detail.entry = std::move(*entry);
  return detail;
}

NoteDetail note_detail_text(const SessionTarget& target) {
  std::vector<profile::History> history = profile::load_history();
  // The history is checked first: a session without an entry has no notes, whatever the book says.
  if (std::none_of(history.begin(), history.end(), [&](const profile::History& h) { return same_session(h, target); })) {
    throw Error("상담 이력을 찾을 수 없습니다.");
  }
  return note_detail_from(std::move(history), profile::load_contacts(), target);
}

bool store_note(const SessionTarget& target, std::string& saved_note, std::string_view text) {
  if (text == saved_note) return false;
  profile::save_history_note(target, saved_note, text);
  // Reached only when the save did not throw, so after a failure the text still counts as unsaved
  // and another attempt is made in full.
  saved_note = std::string(text);
  return true;
}

NotesPageTexts NotesPage::open(const SessionTarget& target, bool collapses) {
  // Loading comes first because it can throw; the drafts and the currently open session are then
  // still untouched.
  const NoteDetail detail = note_detail_text(target);
  std::string saved = detail.entry.note;
  std::string editor = detail.entry.note;
  const auto draft = std::find_if(drafts_.begin(), drafts_.end(),
                                  [&](const NoteDraft& d) { return same_session(detail.entry, d.target); });
  if (draft != drafts_.end()) {
    // The draft brings its own baseline, so a later save passes on the note the user started from,
    // not the one just loaded.
    saved = std::move(draft->expected);
    editor = std::move(draft->text);
    // The text now lives in the editor alone; leaving the page unsaved again needs another
    // keep_draft.
    drafts_.erase(draft);
  }
  NotesPageTexts texts;
  std::string name = detail.entry.computer;
  // A contact's alias wins over its name, and the computer name serves when the PC is not in the
  // address book.
  if (detail.contact) name = detail.contact->alias.empty() ? detail.contact->name : detail.contact->alias;
  texts.heading = ellipsize_middle(name, 22) + "   ·   " + target.address;
  const bool memo = detail.contact && !detail.contact->memo.empty();
  texts.pc_memo = "PC 메모     " + (memo ? ellipsize_middle(detail.contact->memo, 41) : std::string("없음"));
  texts.previous = "이전 상담   " + detail.previous;
  texts.time = "상담 메모   ·   " + detail.entry.time;
  texts.back = collapses ? "메모 접기" : "돌아가기";
  // Without a draft both strings are the stored note, giving false. A draft with baseline "A" and
  // text "AB" gives true. The comparison must precede the move of saved below.
  texts.draft_restored = editor != saved;
  texts.editor = editor;
  saved_note_ = std::move(saved);
  target_ = target;
  return texts;
}

bool NotesPage::needs_save(std::string_view editor_text) const {
  return target_.has_value() && editor_text != saved_note_;
}

bool NotesPage::save(std::string_view editor_text) {
  if (!target_) return false;
  return store_note(*target_, saved_note_, editor_text);
}

void NotesPage::keep_draft(std::string editor_text) {
  if (!target_) return;
  // The exchange closes the page while handing its target to the draft, so a second call returns
  // early and adds no duplicate.
  drafts_.push_back(NoteDraft{*std::exchange(target_, std::nullopt), saved_note_, std::move(editor_text)});
}

// Closes the session without keeping its text; drafts of other sessions remain.
void NotesPage::clear() {
  target_.reset();
  saved_note_.clear();
}

std::string note_draft_failure_text(const Error& error) {
  return "메모 저장 실패 · " + error.message() + "\n이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.";
}

// The target must not be null. The note is changed only after loading succeeded, so a throw leaves
// the previous target and baseline together.
ViewerNoteTexts load_viewer_note(ViewerNote& note, std::shared_ptr<const SessionTarget> target) {
  const NoteDetail detail = note_detail_text(*target);
  ViewerNoteTexts texts;
  const std::string memo = detail.contact ? ellipsize_middle(detail.contact->memo, 26) : std::string();
  texts.customer = ellipsize_middle(target->label, 22) + "\r\n" + memo;
  texts.previous = "이전 상담   " + detail.previous;
  texts.editor = detail.entry.note;
  note.saved_note = detail.entry.note;
  note.target = std::move(target);
  return texts;
}

bool save_viewer_note(ViewerNote& note, std::string_view editor_text) {
  if (!note.target) return false;
  return store_note(*note.target, note.saved_note, editor_text);
}

// Appends the editor's whole text, uncut, so that the user can copy it out of the message.
std::string viewer_note_lost_text(const Error& error, std::string_view editor_text) {
  return "메모를 저장하지 못했습니다. 내용을 복사해 보관하세요.\n" + error.message() + "\n" + std::string(editor_text);
}

}  // namespace qb::ui
