/*
 * Checks the support history kept in history.json: its exact JSON form, the forms the reader
 * accepts or refuses, and the rules for editing notes and appending entries. Most tests seed the
 * file through store, call save_history_note or append_history_entry, and then read the result
 * back with load_history or as raw bytes. Both operations depend on the existing file being
 * readable, and a note edit also needs its session to be present still. Errors are compared by
 * their full text.
 */
#include "profile/history.h"

#include <gtest/gtest.h>

#include "error_text.h"
#include "fake_profile.h"

namespace qb::profile {
namespace {

using qb::test::error_text;
using qb::test::FakeProfile;

// Expected when no entry in the file matches the note's target, whether the session was dropped,
// was never there, or the file is missing.
constexpr const char* kExpired = "보관 기간이 지난 상담입니다.";
// Expected when the stored note is neither the text the editor started from nor the text being
// saved.
constexpr const char* kConflict = "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.";

// Server, address and the other fields are fixed, so entries differ just in session, event and
// note, and the session id alone decides which of them a target matches.
History entry(std::string session, std::string event, std::string note = {}) {
  return History{std::move(session), "2026-01-02 03:04:05", "wss://s", "D-0123456789abcdef01234567", "DESKTOP-1",
                 "상담원 김", std::move(event), std::move(note)};
}

// Event and note are not carried over, so target_of(entry("s1", "")) addresses session s1 whatever
// its entries contain.
NoteTarget target_of(const History& h) { return NoteTarget{h.server, h.address, h.session, "label"}; }

// Writes the list directly, bypassing the append and note rules, so a test can start from any
// state.
void store(const FakeProfile& profile, const std::vector<History>& list) {
  qb::test::write_file(profile.file("history.json"), write_history(list));
}

std::vector<std::string> notes(const std::vector<History>& list) {
  std::vector<std::string> out;
  for (const auto& h : list) out.push_back(h.note);
  return out;
}

TEST(HistoryFileTest, WrittenCompactWithNoteOnlyWhenSet) {
  // The second note holds quotes and a line break to exercise escaping; the first entry has no
  // note and must come out without that key.
  const std::vector<History> list{entry("s1", "접속 · 고객 승인"), entry("s1", "제어 시작", "메모 \"1\"\n둘째 줄")};
  const std::string expected =
      R"([{"session":"s1","time":"2026-01-02 03:04:05","server":"wss://s","address":"D-0123456789abcdef01234567",)"
      R"("computer":"DESKTOP-1","agent":"상담원 김","event":"접속 · 고객 승인"},)"
      R"({"session":"s1","time":"2026-01-02 03:04:05","server":"wss://s","address":"D-0123456789abcdef01234567",)"
      R"("computer":"DESKTOP-1","agent":"상담원 김","event":"제어 시작","note":"메모 \"1\"\n둘째 줄"}])";
  const std::string written = write_history(list);
  EXPECT_EQ(written, expected);
  // No blank or line break outside the texts: the only ones are inside the quoted values.
  EXPECT_EQ(written.find('\n'), std::string::npos);
  EXPECT_EQ(write_history({}), "[]");
  // The entry written without a note key compares equal after reading, so a missing key and an
  // empty note mean the same.
  EXPECT_EQ(parse_history(written), list);
}

// Objects may list keys in any order and carry unknown ones such as "more". Arrays go by position,
// and the eighth value, the note, may be left out.
TEST(HistoryFileTest, ReadingForms) {
  const auto list = parse_history(R"( [
    {"note":"n","event":"e","agent":"a","computer":"c","address":"d","server":"s","time":"t","session":"x","more":1},
    ["x","t","s","d","c","a","e"],
    ["x","t","s","d","c","a","e","n2"] ] )");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (History{"x", "t", "s", "d", "c", "a", "e", "n"}));
  EXPECT_EQ(list[1], (History{"x", "t", "s", "d", "c", "a", "e", ""}));
  EXPECT_EQ(list[2].note, "n2");
}

TEST(HistoryFileTest, DamagedFilesFailWithTheReadersText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Six array values are too few although seven load, and the message still names all 8. A note
  // may be absent but not null, unlike the password in device.bin. Columns count from 1 and mark
  // where reading stopped: the object without an agent is noticed at its closing brace, character
  // 81.
  const std::vector<Case> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"([{"session":"x","time":"t","server":"s","address":"d","computer":"c","event":"e"}])",
       "missing field `agent` at line 1 column 81"},
      {R"([{"session":"x","session":"y"}])", "duplicate field `session` at line 1 column 25"},
      {R"([["x","t","s","d","c","a"]])", "invalid length 6, expected struct History with 8 elements at line 1 column 26"},
      {R"([{"session":"x","time":"t","server":"s","address":"d","computer":"c","agent":"a","event":"e","note":null}])",
       "invalid type: null, expected a string at line 1 column 104"},
      {R"(["x"])", "invalid type: string \"x\", expected struct History at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text([&] { parse_history(c.text); }), c.error) << c.text;
}

TEST(HistoryNoteTest, ExpectedOldNoteRule) {
  struct Case {
    std::string name;
    std::string current;   // the note in the file
    std::string expected;  // the editor's old note
    std::string new_note;
    std::string error;      // empty: success
    std::string afterwards;
  };
  // A save succeeds if the stored note equals either the expected old one or the new one. With
  // "same" stored, expecting "stale" and saving "same" passes, as nothing would be lost; with
  // "theirs" stored, neither "mine-before" nor "mine" matches, so it is a conflict and the file
  // keeps "theirs".
  const std::vector<Case> cases{
      {"first_note_on_an_empty_one", "", "", "처음 메모", "", "처음 메모"},
      {"edit_of_the_loaded_note", "old", "old", "new", "", "new"},
      {"already_the_new_note", "same", "stale", "same", "", "same"},
      {"changed_by_another_editor", "theirs", "mine-before", "mine", kConflict, "theirs"},
      {"emptying_a_note", "old", "old", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfile profile;
    store(profile, {entry("s1", "접속 · 고객 승인", c.current)});
    const std::string error = error_text([&] { save_history_note(target_of(entry("s1", "")), c.expected, c.new_note); });
    // error_text returns "no error" when nothing is thrown, so the empty marker in the table is
    // translated before comparing.
    EXPECT_EQ(error, c.error.empty() ? "no error" : c.error);
    EXPECT_EQ(load_history()[0].note, c.afterwards);
  }
}

TEST(HistoryNoteTest, TwoEditorsOfTheSameLoadedNote) {
  FakeProfile profile;
  store(profile, {entry("s1", "접속")});
  const NoteTarget t = target_of(entry("s1", ""));
  save_history_note(t, "", "first editor");
  // Both editors loaded an empty note, but the file now holds "first editor", which is neither
  // this call's old text nor its new one.
  EXPECT_EQ(error_text([&] { save_history_note(t, "", "second editor"); }), kConflict);
  EXPECT_EQ(load_history()[0].note, "first editor");
  // Saving the same text again succeeds and rewrites the same content.
  const std::string before = qb::test::read_file(profile.file("history.json"));
  // The expected old note is out of date here as well; the call passes because the stored text
  // already equals the new one.
  save_history_note(t, "", "first editor");
  EXPECT_EQ(qb::test::read_file(profile.file("history.json")), before);
}

TEST(HistoryNoteTest, OnlyTheFirstEntryOfTheSessionCarriesTheNote) {
  FakeProfile profile;
  // Session s1 has three entries with different notes. The old-note check looks at the first of
  // them alone, so expecting an empty note succeeds despite "b" and "c", and those two stay
  // untouched.
  store(profile, {entry("s0", "접속"), entry("s1", "접속", ""), entry("s1", "제어 시작", "b"), entry("s1", "접속 종료", "c")});
  save_history_note(target_of(entry("s1", "")), "", "note");
  EXPECT_EQ(notes(load_history()), (std::vector<std::string>{"", "note", "b", "c"}));
  // The key is the triple: another server with the same session id is not it.
  NoteTarget elsewhere = target_of(entry("s1", ""));
  elsewhere.server = "wss://t";
  EXPECT_EQ(error_text([&] { save_history_note(elsewhere, "", "x"); }), kExpired);
}

TEST(HistoryNoteTest, EmptyNoteIsWrittenWithoutTheKey) {
  FakeProfile profile;
  store(profile, {entry("s1", "접속", "text")});
  save_history_note(target_of(entry("s1", "")), "text", "");
  // Searches the raw file, since load_history would report an empty note for a missing key and for
  // an empty value alike.
  EXPECT_EQ(qb::test::read_file(profile.file("history.json")).find("\"note\""), std::string::npos);
  EXPECT_EQ(load_history()[0].note, "");
}

TEST(HistoryNoteTest, MissingFileOrSessionIsExpired) {
  FakeProfile profile;
  // A missing file reads as an empty history rather than an error, yet a note edit on it must fail
  // and must not create the file.
  EXPECT_TRUE(load_history().empty());
  EXPECT_EQ(error_text([] { save_history_note(NoteTarget{"s", "a", "x", "l"}, "", "n"); }), kExpired);
  EXPECT_FALSE(std::filesystem::exists(profile.file("history.json")));
  store(profile, {});
  EXPECT_EQ(error_text([] { save_history_note(NoteTarget{"s", "a", "x", "l"}, "", "n"); }), kExpired);
}

TEST(HistoryAppendTest, KeepsTheNewest2000AndExpiresNotesOfDroppedSessions) {
  FakeProfile profile;
  std::vector<History> list;
  // Seeds one entry below the limit, so the first append reaches exactly 2000 with nothing dropped
  // and the second, making 2001, pushes out the oldest, s0.
  for (int i = 0; i < 1999; ++i) list.push_back(entry("s" + std::to_string(i), "접속"));
  store(profile, list);
  append_history_entry(entry("new-1", "접속"));
  EXPECT_EQ(load_history().size(), 2000u);
  EXPECT_EQ(load_history().front().session, "s0");
  append_history_entry(entry("new-2", "접속 종료"));
  const auto after = load_history();
  ASSERT_EQ(after.size(), 2000u);
  EXPECT_EQ(after.front().session, "s1");
  // After the drop, s1 to s1998 fill indexes 0 to 1997, which puts new-1 at 1998 and new-2 at
  // 1999: order is kept and new entries go to the end.
  EXPECT_EQ(after[1998].session, "new-1");
  EXPECT_EQ(after.back().session, "new-2");
  // The only entry of s0 is gone, so an editor still open on that session gets the expired error
  // instead of having its text attached elsewhere.
  EXPECT_EQ(error_text([] { save_history_note(target_of(entry("s0", "")), "", "late"); }), kExpired);
  save_history_note(target_of(entry("new-2", "")), "", "kept");
  EXPECT_EQ(load_history().back().note, "kept");
}

// Appending and note editing both read the whole file first, so a parse error stops them before
// anything is written and the damaged text remains available for recovery.
TEST(HistoryAppendTest, DamagedFileFailsAppendsAndNoteEditsAndIsNeverOverwritten) {
  FakeProfile profile;
  const std::string damaged = R"([{"session":"x","time":"t","server":"s","address":"d","computer":"c","event":"e"}])";
  qb::test::write_file(profile.file("history.json"), damaged);
  const std::string error = "missing field `agent` at line 1 column 81";
  EXPECT_EQ(error_text([] { load_history(); }), error);
  EXPECT_EQ(error_text([] { append_history_entry(entry("s", "e")); }), error);
  // This target matches the server, address and session in the damaged text, so the error comes
  // from reading the file and not from a failed lookup.
  EXPECT_EQ(error_text([] { save_history_note(NoteTarget{"s", "d", "x", "l"}, "", "n"); }), error);
  EXPECT_EQ(qb::test::read_file(profile.file("history.json")), damaged);
}

}  // namespace
}  // namespace qb::profile
