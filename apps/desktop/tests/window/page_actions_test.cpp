/*
 * Tests the small decisions behind the window's buttons and fields: reading what was typed,
 * checking it, choosing a command word, limiting a timer delay and placing a control. Most tests
 * walk a table of inputs and expected results through one function, so covering another rule
 * usually means adding a row. The functions are called with plain values and the tests keep
 * nothing between them, so their order does not matter. The placement test reaches further, since
 * it first looks its controls up in the shared control table.
 */
#include "window/page_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "window/placement.h"

namespace qb::window {
namespace {

// Blanks around the text are dropped in both forms. Blanks inside are dropped from an eight-digit
// code, while a fixed ID keeps its inner blank and its letter case. The hyphen goes only from the
// 4-4 grouping: 1234-5678 becomes 12345678, but 12-345678 and abcd-5678 come back unchanged.
TEST(ReadTargetId, CodesLoseBlanksAndHyphenFixedIdsKeepTheirText) {
  const std::pair<std::string, std::string> cases[] = {
      {"1234 5678", "12345678"},
      {"1234-5678", "12345678"},
      {" \t1234\xE3\x80\x80" "5678\n", "12345678"},  // ideographic space inside
      {"  d-ABCdef 12  ", "d-ABCdef 12"},
      {"D-00112233445566778899aabb", "D-00112233445566778899aabb"},
      {"12-345678", "12-345678"},
      {"abcd-5678", "abcd-5678"},
      {"", ""},
  };
  for (const auto& [typed, read] : cases) EXPECT_EQ(read_target_id(typed), read) << typed;
}

// Two forms pass: exactly eight digits, or a capital D- followed by exactly 24 hex digits in
// either case. The failing rows miss by one detail: a lowercase d, 7 digits, a g among the hex
// digits, 23 hex digits, or a letter after seven digits.
TEST(ConnectTarget, FormatCheck) {
  const std::pair<std::string, bool> cases[] = {
      {"12345678", true},
      {"D-00112233445566778899AaBb", true},
      {"d-00112233445566778899aabb", false},
      {"1234567", false},
      {"D-00112233445566778899aabg", false},
      {"D-00112233445566778899aab", false},
      {"1234567a", false},
  };
  for (const auto& [target, ok] : cases) EXPECT_EQ(is_connect_target(target), ok) << target;
  // The flag picks the message for the kind of target being corrected: false asks for the
  // eight-digit code, true for the complete fixed ID.
  EXPECT_EQ(target_error(false), "고객의 8자리 접속 코드를 확인하세요.");
  EXPECT_EQ(target_error(true), "고정 PC ID를 확인하세요. D-로 시작하는 전체 ID를 입력합니다.");
}

// A name that passes is returned unchanged; a bad one is not repaired but gives no suggestion.
// Device names are matched in any letter case by the part before the first dot, ignoring blanks
// before that dot, so Com1.tar.gz and aux .log are refused. COM10 passes because the reserved port
// names have a single digit, and the superscript one in the lpt row counts as such a digit. The
// last row is not valid UTF-8.
TEST(SuggestedSaveName, PeerNamesWindowsCannotOpenAsFilesAreDropped) {
  const std::pair<std::string, bool> cases[] = {
      {"보고서.pdf", true}, {"archive.tar.gz", true}, {"console.txt", true}, {"COM10", true},
      {"", false},          {".", false},             {"..", false},        {"a/b.txt", false},
      {"a\\b.txt", false},  {"what?.txt", false},     {"a:b", false},       {"tab\there", false},
      {"CON", false},       {"nul.txt", false},       {"Com1.tar.gz", false}, {"aux .log", false},
      {"lpt\xC2\xB9", false}, {"CONIN$", false},      {"name.", false},     {"name ", false},
      {"bad\xFF", false},
  };
  for (const auto& [name, kept] : cases) {
    const std::optional<std::string> suggestion = suggested_save_name(name);
    EXPECT_EQ(suggestion.has_value(), kept) << name;
    if (kept) {
      EXPECT_EQ(*suggestion, name);
    }
  }
}

// Buttons 136 and 137 get their word from the role and the selected row's flags; an empty word
// means no command fits. Precedence matters where flags overlap: for a host, 136 with
// control_requested and in_control both set still gives control, and 137 with first_frame_wait
// gives cancel-connect although join_requested is set as well.
TEST(ParticipantCommand, RequestButtonsByRoleAndFlags) {
  using F = ParticipantFlags;
  struct Case {
    const char* what;
    std::uint32_t id;
    bool hosting;
    std::optional<F> row;
    std::string word;
  };
  const Case cases[] = {
      {"approve a join request", 136, true, F{.join_requested = true}, "approve"},
      {"operator asks for control", 136, false, std::nullopt, "request"},
      {"operator with a row", 136, false, F{.in_control = true}, "request"},
      {"host without a selection", 136, true, std::nullopt, ""},
      {"host grants a request", 136, true, F{.control_requested = true, .in_control = true}, "control"},
      {"host hands control over", 136, true, F{.can_take_over = true}, "control"},
      {"host: the controller already", 136, true, F{.in_control = true, .can_take_over = true}, ""},
      {"cancel a connection without a picture", 137, true, F{.join_requested = true, .first_frame_wait = true}, "cancel-connect"},
      {"reject", 137, true, F{.join_requested = true}, "reject"},
      {"deny control", 137, true, F{.control_requested = true}, "deny-control"},
      {"revoke without a selection", 137, true, std::nullopt, "revoke"},
      {"revoke", 137, false, F{.in_control = true}, "revoke"},
  };
  for (const Case& c : cases) EXPECT_EQ(participant_command(c.id, c.hosting, c.row), c.word) << c.what;
  // Without a participant the separating blank stays, so the line is the word plus one space.
  EXPECT_EQ(command_line("request", std::nullopt), "request ");
  EXPECT_EQ(command_line("approve", std::string("ab12")), "approve ab12");
}

TEST(BookCommandIds, AddressBookButtons) {
  // These are samples from the accepted ranges, paired below with close misses: 305 belongs but
  // 306 does not, and 365 belongs but 366 does not.
  for (std::uint32_t id : {160u, 164u, 231u, 232u, 233u, 263u, 264u, 265u, 266u, 300u, 305u, 313u, 362u, 365u}) {
    EXPECT_TRUE(is_book_command_id(id)) << id;
  }
  for (std::uint32_t id : {306u, 309u, 299u, 370u, 123u, 262u, 366u}) EXPECT_FALSE(is_book_command_id(id)) << id;
}

// Length is counted in characters, not bytes: eleven Hangul syllables take 33 bytes and are still
// too short, twelve are enough. Twelve blanks get the length message too, while a single non-blank
// character among them is sufficient. The repeated entry must match exactly, including letter
// case.
TEST(NewPassword, TwelveCharactersNotBlankAndRepeated) {
  struct Case {
    std::string password, repeated, error;
  };
  const Case cases[] = {
      {"abcdefghijkl", "abcdefghijkl", ""},
      {"abcdefghijk", "abcdefghijk", "비밀번호를 12자 이상 입력하세요."},
      {"            ", "            ", "비밀번호를 12자 이상 입력하세요."},
      {"가나다라마바사아자차카", "가나다라마바사아자차카", "비밀번호를 12자 이상 입력하세요."},  // 33 bytes
      {"가나다라마바사아자차카타", "가나다라마바사아자차카타", ""},
      {" a          ", " a          ", ""},
      {"abcdefghijkl", "abcdefghijkL", "비밀번호가 서로 다릅니다."},
      {"abcdefghijkl", "", "비밀번호가 서로 다릅니다."},
  };
  for (const Case& c : cases) {
    try {
      check_new_password(c.password, c.repeated);
      // Reached only when nothing was thrown, so a row that expects a message fails here instead
      // of passing unnoticed.
      EXPECT_EQ(c.error, "") << c.password;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.error) << c.password;
    }
  }
}

// The result is the first argument minus the second, held between 1 and 2147483647, the largest
// signed 32-bit value. A due time already past, 1000 against 2000, would give -1000 and wrap to a
// huge unsigned delay without the lower limit.
TEST(LoginTimer, DelayIsClamped) {
  EXPECT_EQ(login_timer_delay(1000, 2000), 1u);
  EXPECT_EQ(login_timer_delay(2000, 2000), 1u);
  EXPECT_EQ(login_timer_delay(2500, 2000), 500u);
  EXPECT_EQ(login_timer_delay(std::int64_t{1} << 40, 0), 2147483647u);
}

// The text must be a JSON array of exactly two strings, this PC's ID and an eight-digit code, with
// whitespace allowed between the tokens. Another PC's ID, a short code, an unquoted number, a
// third element, trailing text or an empty file text gives no code.
TEST(PhoneBin, ReusedCodeBelongsToThisPc) {
  const std::string pc = "D-00112233445566778899aabb";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"(["D-00112233445566778899aabb","12345678"])", "12345678"},
      {"[\n  \"D-00112233445566778899aabb\" ,\r\n \"12345678\" ]\n", "12345678"},
      {R"(["D-ffffffffffffffffffffffff","12345678"])", std::nullopt},
      {R"(["D-00112233445566778899aabb","1234567"])", std::nullopt},
      {R"(["D-00112233445566778899aabb","12345678"] x)", std::nullopt},
      {R"(["D-00112233445566778899aabb","12345678","1"])", std::nullopt},
      {R"(["D-00112233445566778899aabb",12345678])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(reused_access_code(text, pc), code) << text;
}

// Content controls are shifted right, then the rectangle is scaled by dpi / 96 and rounded. For
// control 120 at 120 DPI, 255 becomes 318.75 and so 319, while 205 becomes 256.25 and so 256. Page
// rules come on top: 103 narrows from 534 to 376 on page 2 with a last target, and 134 and 137
// take card positions when page 1 shows a single request.
TEST(PlaceControl, ShiftScaleAndPageRules) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::uint32_t dpi;
    PlacementState state;
    Rect rect;
    FontKind font;
  };
  const Case cases[] = {
      {"sidebar at 96", 250, 96, {}, {10, 98, 148, 38}, FontKind::bold},
      {"sidebar at 144", 250, 144, {}, {15, 147, 222, 57}, FontKind::bold},
      {"content shifted", 120, 96, {}, {232, 255, 205, 43}, FontKind::bold},
      {"content at 120 rounds half up", 120, 120, {}, {290, 319, 256, 54}, FontKind::bold},
      {"dpi 0 is 96", 120, 0, {}, {232, 255, 205, 43}, FontKind::bold},
      {"status line beside last notes", 103, 96, {.page = 2, .last_target = true}, {196, 425, 376, 46}, FontKind::normal},
      {"status line elsewhere", 103, 96, {.page = 5, .last_target = true}, {196, 425, 534, 46}, FontKind::normal},
      {"login button on page 1", 121, 96, {.page = 1}, {10, 360, 148, 38}, FontKind::bold},
      {"request card heading", 134, 96, {.page = 1, .single_request = true}, {220, 174, 650, 40}, FontKind::title},
      {"request card reject", 137, 144, {.page = 1, .single_request = true}, {669, 485, 213, 66}, FontKind::normal},
      {"no card without a request", 134, 96, {.page = 1}, {543, 94, 348, 27}, FontKind::bold},
  };
  for (const Case& c : cases) {
    // The lookup result is dereferenced at once, so each ID in the rows has to exist in the
    // control table.
    const Placement p = place_control(*find_control(c.id), c.dpi, c.state);
    EXPECT_EQ(p.rect, c.rect) << c.what;
    EXPECT_EQ(p.font, c.font) << c.what;
  }
  // Column widths scale by the same rule: 157 * 1.5 is 235.5, rounded up to 236, and 180 * 1.25 is
  // 225.
  EXPECT_EQ(history_column_width(0, 144), 236);
  EXPECT_EQ(history_column_width(3, 120), 225);
}

}  // namespace
}  // namespace qb::window
