// Session notes against real history.json and contacts.json files in a profile folder of their
// own: the detail of a session, the previous-note rule, two editors of one note, drafts.
#include <gtest/gtest.h>

#include <functional>

#include "base/utf8_path.h"
#include "profile/scoped_env.h"
#include "support/test_support.h"
#include "ui/notes/session_notes.h"

namespace qb::ui {
namespace {

constexpr const char* kServer = "wss://signal.example.com";
constexpr const char* kOther = "wss://other.example.com";
constexpr const char* kPc = "D-0123456789abcdef01234567";

// Every entry carries the same computer name, so only server, address and session tell entries
// apart. A lookup by computer name would wrongly take s2, a different address, for the PC of s1.
profile::History entry(std::string session, std::string time, std::string address, std::string note,
                       std::string server = kServer) {
  profile::History h;
  h.session = std::move(session);
  h.time = std::move(time);
  h.server = std::move(server);
  h.address = std::move(address);
  h.computer = "회계팀-PC";
  h.agent = "데모 상담원";
  h.event = "접속 · 고객 승인";
  h.note = std::move(note);
  return h;
}

// The default server is the one entry() uses and the default address is kPc, so the target finds
// its entry unless a test changes one of the three keys.
SessionTarget target(std::string session, std::string address = kPc, std::string server = kServer) {
  return SessionTarget{std::move(server), std::move(address), std::move(session), "회계팀-PC · …4567"};
}

class SessionNotesTest : public ::testing::Test {
 protected:
  SessionNotesTest() : env_("QBM_PROFILE_DIR", path_to_utf8(dir_.path())) {}

  void write_history(const std::vector<profile::History>& entries) {
    test::write_file(dir_.path() / "history.json", profile::write_history(entries));
  }
  void write_contacts(const std::vector<profile::Contact>& contacts) {
    test::write_file(dir_.path() / "contacts.json", profile::write_contacts(contacts));
  }
  // The raw text lets a test prove that nothing was written at all; comparing parsed entries would
  // miss a rewrite with equal contents.
  std::string history_text() const { return test::read_file(dir_.path() / "history.json"); }
  std::vector<profile::History> history() const { return profile::parse_history(history_text()); }
  // Takes the first entry of the session. The fallback text keeps a missing entry apart from one
  // whose note is empty.
  std::string note_of(const std::string& session) const {
    for (const profile::History& h : history()) {
      if (h.session == session) return h.note;
    }
    return "(no entry)";
  }

  // dir_ has to stay above env_: members are built in this order, and env_ is initialised from the
  // folder's path. On the way down the folder outlives the variable that points to it.
  test::TempDir dir_;
  test::ScopedEnv env_;
};

// Turns a thrown Error into its message so that one EXPECT_EQ checks both that it was thrown and
// what it says. Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.message();
  }
  return "(no error)";
}

// A std::string, not a literal, because the viewer test joins it to literals with +.
const std::string kConflict = "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.";

TEST_F(SessionNotesTest, PreviousNoteIsTheNearestEarlierNonBlankNoteOfThePc) {
  // 81 characters with the line break. Shown on one line the break becomes a space, and the cut to
  // 64 keeps 42 in front (40 a, space, b), the ellipsis and the last 21.
  const std::string long_note = std::string(40, 'a') + "\n" + std::string(40, 'b');
  write_history({
      entry("s1", "2026-03-01 09:00:00", kPc, "프린터 드라이버 재설치"),
      entry("s2", "2026-03-02 10:00:00", "D-ffffffffffffffffffffffff", "다른 PC의 메모"),
      entry("s3", "2026-03-03 11:00:00", kPc, "같은 주소, 다른 서버", kOther),
      entry("s4", "2026-03-04 12:00:00", kPc, " \t\r\n\u3000"),
      entry("s5", "2026-03-05 13:00:00", kPc, ""),
      entry("s6", "2026-03-06 14:00:00", kPc, long_note),
      entry("s7", "2026-03-07 15:00:00", kPc, ""),
      // A later event of s5: the session's first entry is the one that counts.
      entry("s5", "2026-03-08 16:00:00", kPc, "나중 항목"),
  });
  struct Case {
    const char* session;
    std::string previous;
  } cases[] = {
      {"s1", "작성된 메모 없음"},
      {"s4", "2026-03-01 09:00:00   프린터 드라이버 재설치"},
      // Blank notes are passed over.
      {"s5", "2026-03-01 09:00:00   프린터 드라이버 재설치"},
      {"s6", "2026-03-01 09:00:00   프린터 드라이버 재설치"},
      // One line, shortened in the middle to 64 characters.
      {"s7", "2026-03-06 14:00:00   " + std::string(40, 'a') + " b…" + std::string(21, 'b')},
  };
  for (const Case& c : cases) {
    // For s4 the search passes s3, which has the address but another server, and s2, which has
    // another address, and so arrives at s1.
    const NoteDetail detail = note_detail_text(target(c.session));
    EXPECT_EQ(detail.previous, c.previous) << c.session;
    EXPECT_EQ(detail.entry.session, c.session);
  }
  // Both entries of s5 match the target. Starting from the later one would give the note of s6 as
  // the previous one instead of that of s1.
  EXPECT_EQ(note_detail_text(target("s5")).entry.time, "2026-03-05 13:00:00");
  // This test writes no contacts.json, so a missing file has to mean "no contact" and not an
  // error.
  EXPECT_FALSE(note_detail_text(target("s5")).contact);
}

TEST_F(SessionNotesTest, DetailNeedsTheSessionsEntryAndNamesThePcsFirstContact) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "메모")});
  // Has the right address on the wrong server and stands first in the file, so matching by address
  // alone would pick it.
  profile::Contact other{kOther, kPc, "다른 서버", false, std::nullopt, "", "아님", std::nullopt, std::nullopt};
  profile::Contact first{kServer, kPc, "회계팀-PC", true, 1, "김 과장님", "월말 마감 전 연락", std::nullopt, std::nullopt};
  // Differs from the first only in its memo, which therefore shows which of two contacts with the
  // same server and address was taken.
  profile::Contact second = first;
  second.memo = "두 번째";
  write_contacts({other, first, second});
  const NoteDetail detail = note_detail_text(target("s1"));
  ASSERT_TRUE(detail.contact);
  EXPECT_EQ(detail.contact->memo, "월말 마감 전 연락");
  EXPECT_EQ(detail.entry.note, "메모");

  // Each target misses the stored entry by exactly one key, so dropping any of the three
  // comparisons makes one case fail.
  struct Case {
    const char* what;
    SessionTarget t;
  } missing[] = {
      {"another session", target("s2")},
      {"another address", target("s1", "D-ffffffffffffffffffffffff")},
      {"another server", target("s1", kPc, kOther)},
  };
  for (const Case& c : missing) EXPECT_EQ(error_of([&] { note_detail_text(c.t); }), "상담 이력을 찾을 수 없습니다.") << c.what;

  // A missing history file gives the same message as a history without the entry.
  std::filesystem::remove(dir_.path() / "history.json");
  EXPECT_EQ(error_of([&] { note_detail_text(target("s1")); }), "상담 이력을 찾을 수 없습니다.");
  // An array cut off in the middle must raise an Error; its wording is left open here.
  test::write_file(dir_.path() / "history.json", "[{\"session\":");
  EXPECT_NE(error_of([&] { note_detail_text(target("s1")); }), "(no error)");
}

TEST_F(SessionNotesTest, NotesPageTexts) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "이전 메모"), entry("s2", "2026-03-02 10:00:00", kPc, "지금 메모")});
  NotesPage page;
  // The flag changes only the text of the way back among the texts checked here: true gives the
  // folding text, false the returning one.
  NotesPageTexts texts = page.open(target("s2"), true);
  EXPECT_EQ(texts.heading, "회계팀-PC   ·   " + std::string(kPc));
  EXPECT_EQ(texts.pc_memo, "PC 메모     없음");
  EXPECT_EQ(texts.previous, "이전 상담   2026-03-01 09:00:00   이전 메모");
  EXPECT_EQ(texts.time, "상담 메모   ·   2026-03-02 10:00:00");
  EXPECT_EQ(texts.editor, "지금 메모");
  EXPECT_EQ(texts.back, "메모 접기");
  EXPECT_FALSE(texts.draft_restored);
  EXPECT_EQ(page.saved_note(), "지금 메모");

  // The contact's alias, else its name; its memo cut to 41 characters.
  profile::Contact c{kServer, kPc, "ACCOUNTING-PC-WITH-A-VERY-LONG-NAME", false, std::nullopt, "", std::string(50, 'm'),
                     std::nullopt, std::nullopt};
  write_contacts({c});
  // The same page object is opened again and shows the contact just written, so contacts are read
  // at each opening and not kept from the first.
  texts = page.open(target("s2"), false);
  // Names are cut to 22 characters: the 35 of this one become 14 in front, the ellipsis and the
  // last 7.
  EXPECT_EQ(texts.heading, "ACCOUNTING-PC-…NG-NAME   ·   " + std::string(kPc));
  EXPECT_EQ(texts.pc_memo, "PC 메모     " + std::string(27, 'm') + "…" + std::string(13, 'm'));
  EXPECT_EQ(texts.back, "돌아가기");
  c.alias = "김 과장님";
  write_contacts({c});
  EXPECT_EQ(page.open(target("s2"), false).heading, "김 과장님   ·   " + std::string(kPc));

  // A session whose entry is gone cannot be opened, and the open one stays.
  EXPECT_EQ(error_of([&] { page.open(target("s9"), true); }), "상담 이력을 찾을 수 없습니다.");
  ASSERT_TRUE(page.target());
  // open() has to find the entry before it replaces its own state, or the failed opening of s9
  // would leave the page without s2.
  EXPECT_EQ(page.target()->session, "s2");
}

TEST_F(SessionNotesTest, SaveWritesOnlyAChangedNote) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "")});
  NotesPage page;
  page.open(target("s1"), true);
  // The comparison is with the note last loaded or saved by this page, not with the file.
  EXPECT_FALSE(page.needs_save(""));
  EXPECT_TRUE(page.needs_save("ㄱ"));
  EXPECT_TRUE(page.save("고객 요청: 프린터"));
  EXPECT_EQ(note_of("s1"), "고객 요청: 프린터");
  EXPECT_EQ(page.saved_note(), "고객 요청: 프린터");
  // A character typed and deleted again: nothing is written, whatever the file holds now.
  const std::string changed = profile::write_history({entry("s1", "2026-03-01 09:00:00", kPc, "바깥에서 바뀜")});
  test::write_file(dir_.path() / "history.json", changed);
  EXPECT_FALSE(page.needs_save("고객 요청: 프린터"));
  // Had save() gone to the file, it would have met a note it did not expect and thrown. Returning
  // false shows that the unchanged text ends the matter earlier.
  EXPECT_FALSE(page.save("고객 요청: 프린터"));
  EXPECT_EQ(history_text(), changed);
  // Without an open session there is nothing to save.
  page.clear();
  EXPECT_FALSE(page.needs_save("무엇이든"));
  EXPECT_FALSE(page.save("무엇이든"));
  EXPECT_EQ(history_text(), changed);
}

TEST_F(SessionNotesTest, TheSecondOfTwoConflictingEditorsFailsAndKeepsADraft) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "처음"), entry("s2", "2026-03-02 10:00:00", kPc, "")});
  NotesPage first, second;
  first.open(target("s1"), true);
  second.open(target("s1"), true);
  EXPECT_TRUE(first.save("첫 창의 메모"));
  // The second page expects "처음" but the file holds the first page's note, and that is not the new
  // text either, so writing would destroy the other window's work.
  EXPECT_EQ(error_of([&] { second.save("둘째 창의 메모"); }), kConflict);
  EXPECT_EQ(note_of("s1"), "첫 창의 메모");
  EXPECT_EQ(second.saved_note(), "처음") << "a failed save keeps what it expected";

  // Leaving the page keeps the text as a draft of this window only.
  second.keep_draft("둘째 창의 메모");
  // keep_draft() also closes the session; the text now lives only in the page's drafts, which
  // clear() and opening other sessions leave alone.
  EXPECT_FALSE(second.target());
  ASSERT_EQ(second.drafts().size(), 1u);
  second.clear();
  // Another session's notes are not the draft's.
  EXPECT_EQ(second.open(target("s2"), true).editor, "");
  EXPECT_EQ(second.drafts().size(), 1u);
  // Reopened, the draft is shown and saved again, with the same expectation: it fails again.
  const NotesPageTexts again = second.open(target("s1"), true);
  EXPECT_EQ(again.editor, "둘째 창의 메모");
  EXPECT_TRUE(again.draft_restored);
  EXPECT_TRUE(second.drafts().empty());
  EXPECT_TRUE(second.needs_save(again.editor));
  EXPECT_EQ(error_of([&] { second.save(again.editor); }), kConflict);
  EXPECT_EQ(note_of("s1"), "첫 창의 메모");
  // The first window's page knows nothing of the draft.
  EXPECT_EQ(first.open(target("s1"), true).editor, "첫 창의 메모");

  // When the stored note already is the new text, the save goes through.
  EXPECT_TRUE(first.save("둘째 창의 메모"));
  // The page still expects "처음", which the file no longer holds. Since the stored note equals the
  // text to be saved, nothing can be lost, and the page takes it over as its saved note.
  EXPECT_TRUE(second.save("둘째 창의 메모"));
  EXPECT_EQ(second.saved_note(), "둘째 창의 메모");
}

TEST_F(SessionNotesTest, ATrimmedEntryCannotBeSaved) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "")});
  NotesPage page;
  page.open(target("s1"), true);
  // Stands in for the trimming of old history: the session is open in the page while its entry
  // disappears from the file.
  write_history({entry("s2", "2026-03-02 10:00:00", kPc, "")});
  EXPECT_EQ(error_of([&] { page.save("늦은 메모"); }), "보관 기간이 지난 상담입니다.");
  // The failed save must neither count as saved nor put the text into the entry that is left.
  EXPECT_EQ(page.saved_note(), "");
  EXPECT_EQ(note_of("s2"), "");
}

TEST_F(SessionNotesTest, ViewerPanelNote) {
  write_history({entry("s1", "2026-03-01 09:00:00", kPc, "지난번: 백신 업데이트"),
                 entry("s2", "2026-03-02 10:00:00", kPc, "")});
  profile::Contact c{kServer, kPc, "회계팀-PC", false, std::nullopt, "", "월말 마감 전에 꼭 연락 주세요, 담당자는 김 과장님",
                     std::nullopt, std::nullopt};
  write_contacts({c});
  ViewerNote note;
  EXPECT_FALSE(save_viewer_note(note, "불러오기 전")) << "nothing is saved before the notes are loaded";
  // The label has 27 characters, enough to be shortened in the customer text.
  const auto shared = std::make_shared<const SessionTarget>(SessionTarget{kServer, kPc, "s2", "회계팀-PC · …4567 (총무팀 공용 노트북)"});
  const ViewerNoteTexts texts = load_viewer_note(note, shared);
  // The label is cut to 22 characters (14, ellipsis, 7) and the 29 of the memo to 26 (17,
  // ellipsis, 8), each on its own line.
  EXPECT_EQ(texts.customer, "회계팀-PC · …4567…공용 노트북)\r\n월말 마감 전에 꼭 연락 주세요…자는 김 과장님");
  EXPECT_EQ(texts.previous, "이전 상담   2026-03-01 09:00:00   지난번: 백신 업데이트");
  EXPECT_EQ(texts.editor, "");

  // The main window's page and the viewer hold the same note; the viewer saves first.
  NotesPage page;
  page.open(target("s2"), true);
  EXPECT_TRUE(save_viewer_note(note, "뷰어에서 쓴 메모"));
  // The first save made this text the expected note, so the repeat has nothing to write and
  // returns false.
  EXPECT_FALSE(save_viewer_note(note, "뷰어에서 쓴 메모"));
  // The page was opened while the note was still empty, so the viewer's save makes its expectation
  // stale, just as a second page would.
  EXPECT_EQ(error_of([&] { page.save("창에서 쓴 메모"); }), kConflict);
  EXPECT_EQ(note_of("s2"), "뷰어에서 쓴 메모");
  EXPECT_EQ(viewer_note_lost_text(Error(kConflict), "적던 내용"),
            "메모를 저장하지 못했습니다. 내용을 복사해 보관하세요.\n" + kConflict + "\n적던 내용");
  EXPECT_EQ(note_draft_failure_text(Error("보관 기간이 지난 상담입니다.")),
            "메모 저장 실패 · 보관 기간이 지난 상담입니다.\n이 창에서 해당 상담을 다시 열면 초안을 확인할 수 있습니다.");

  // Without a contact the second line is empty.
  write_contacts({});
  ViewerNote plain;
  // The line break stays even with nothing after it, so the text has two lines in either case.
  EXPECT_EQ(load_viewer_note(plain, shared).customer, "회계팀-PC · …4567…공용 노트북)\r\n");
}

}  // namespace
}  // namespace qb::ui
