/*
 * Checks the address book's logic without a window: building its state from the profile's files,
 * search and order, the book page, the favourite cards, scrolling, and the contact edit page. Most
 * of it works on a BookState. Scrolling, paging and arrow functions change that state or return a
 * new top for the caller to store; a fill then limits the offset, records which contact each slot
 * shows and returns the view to compare. This is why many tests alternate a step with a fill and
 * look at both state and view. Tests that need files create a FakeProfile before writing or
 * reading them.
 */
#include "ui/book/address_book.h"

#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "profile/error_text.h"
#include "profile/fake_profile.h"
#include "ui/book/contact_edit.h"

namespace qb::ui {
namespace {

using profile::Contact;
using profile::History;
using qb::test::FakeProfile;

// Spelled without a trailing slash. kContactsFile also holds the spelling with one, and a contact
// stored under that spelling is expected to stay out of this server's book.
constexpr char kServer[] = "wss://signal.example";

// The PC ID of a test contact: "D-" and 24 hexadecimal digits ending in `n`.
std::string pc_id(unsigned n) {
  // An unsigned has at most ten digits, so 24 - tail.size() cannot wrap. pc_id(1) is "D-", 23
  // times "a" and "1", the address written out in the JSON below.
  std::string tail = std::to_string(n);
  return "D-" + std::string(24 - tail.size(), 'a') + tail;
}

// Alias, memo and saved login stay at their defaults; a test that needs them sets them on the
// result. Without `pin` the contact has no pin order, which for a favourite is a case of its own
// in the sorting.
Contact pc(unsigned n, std::string name, bool favorite = false, std::optional<std::uint64_t> pin = {}) {
  Contact c;
  c.server = kServer;
  c.address = pc_id(n);
  c.name = std::move(name);
  c.favorite = favorite;
  c.pin_order = pin;
  return c;
}

// The order given here is the file order, and the positions that filters, slots and arrow moves
// report are indexes into it. Top, selection, query and card offset keep their defaults.
BookState book_of(std::vector<Contact> contacts) {
  BookState state;
  state.contacts = std::move(contacts);
  return state;
}

// Contact i stands at position i with address pc_id(i), so an expected list position and an
// expected selection can be written with the same number.
BookState numbered_book(unsigned n) {
  std::vector<Contact> contacts;
  for (unsigned i = 0; i < n; ++i) contacts.push_back(pc(i, "PC" + std::to_string(i)));
  return book_of(std::move(contacts));
}

// Turns positions into names so that a failed comparison is readable. The positions must come from
// a filter over this same state, since the index is not checked.
std::vector<std::string> names(const BookState& state, const std::vector<std::size_t>& positions) {
  std::vector<std::string> out;
  for (std::size_t p : positions) out.push_back(state.contacts[p].name);
  return out;
}

// ---- the state from the profile's files ----

// contacts.json with two servers (one differing only in a trailing slash) and history.json with a
// repeated session, another server's session and two sessions of one PC.
constexpr char kContactsFile[] = R"([
  {"server": "wss://signal.example", "address": "D-aaaaaaaaaaaaaaaaaaaaaaa1", "name": "회계팀 PC", "favorite": false},
  {"server": "wss://signal.example/", "address": "D-aaaaaaaaaaaaaaaaaaaaaaa2", "name": "Other", "favorite": false},
  {"server": "wss://signal.example", "address": "D-aaaaaaaaaaaaaaaaaaaaaaa3", "name": "창고", "favorite": true}
])";
constexpr char kHistoryFile[] = R"([
  {"session":"s1","time":"2026-03-01 09:00:00","server":"wss://signal.example","address":"D-aaaaaaaaaaaaaaaaaaaaaaa1","computer":"ACC","agent":"kim","event":"connected"},
  {"session":"s1","time":"2026-03-01 09:30:00","server":"wss://signal.example","address":"D-aaaaaaaaaaaaaaaaaaaaaaa1","computer":"ACC","agent":"kim","event":"ended"},
  {"session":"s9","time":"2026-03-02 10:00:00","server":"wss://other.example","address":"D-aaaaaaaaaaaaaaaaaaaaaaa1","computer":"ACC","agent":"kim","event":"connected"},
  {"session":"s2","time":"2026-03-03 11:00:00","server":"wss://signal.example","address":"D-aaaaaaaaaaaaaaaaaaaaaaa1","computer":"ACC","agent":"lee","event":"connected"},
  {"session":"s3","time":"2026-03-04 12:00:00","server":"wss://signal.example","address":"D-aaaaaaaaaaaaaaaaaaaaaaa3","computer":"WH","agent":"lee","event":"connected"}
])";

TEST(BookStateTest, BuiltFromTheServersContactsAndSessions) {
  FakeProfile profile;
  qb::test::write_file(profile.file("contacts.json"), kContactsFile);
  qb::test::write_file(profile.file("history.json"), kHistoryFile);
  const BookState state = build_book_state(kServer);
  ASSERT_EQ(state.contacts.size(), 2u);
  EXPECT_EQ(state.contacts[0].name, "회계팀 PC");
  EXPECT_EQ(state.contacts[1].name, "창고");
  // The file gives this favourite no pin number. With no number in use yet, reading hands out 1.
  EXPECT_EQ(state.contacts[1].pin_order, 1u);  // read normalised
  const auto& first = state.history.at(pc_id(1));
  ASSERT_EQ(first.size(), 2u);  // s1 once, with its first entry; s9 is another server's
  // The history comes out newest first although the file is oldest first: s2 of 3 March precedes
  // s1 of 1 March. For s1 the time is that of its "connected" line, not the 09:30 of its "ended"
  // line.
  EXPECT_EQ(first[0].session, "s2");
  EXPECT_EQ(first[1].time, "2026-03-01 09:00:00");
  EXPECT_EQ(state.history.at(pc_id(3)).size(), 1u);
  EXPECT_FALSE(state.selection);
  EXPECT_EQ(state.top, 0u);
}

TEST(BookStateTest, AMalformedFileFailsAndReloadKeepsTheOldList) {
  FakeProfile profile;
  qb::test::write_file(profile.file("contacts.json"), kContactsFile);
  BookState state = build_book_state(kServer);
  // The server is a number where a string belongs. Both building and reloading must report that,
  // and the reload must do so before it touches the list, so the two contacts read earlier are
  // still there.
  qb::test::write_file(profile.file("contacts.json"), "[{\"server\": 1}]");
  EXPECT_NE(qb::test::error_text([&] { build_book_state(kServer); }), "no error");
  EXPECT_NE(qb::test::error_text([&] { reload_book_contacts(state, kServer); }), "no error");
  EXPECT_EQ(state.contacts.size(), 2u);
}

// ---- search, filter and order ----

TEST(BookSearchTest, EveryWordInSomeFieldInAnyCase) {
  // The address ends in 4567, which lets a typed number match through the address while the other
  // words match through name, alias or memo.
  Contact c = pc(4567, "Front-Desk ΟΔΟΣ");
  c.alias = "서울 본사";
  c.memo = "프린터 İzmir 옆";
  // The query is split into words, and each word must be found whole within one field; different
  // words may use different fields. An empty or blank query has no words and so matches. For
  // "front 부산" the first word is in the name and the second nowhere, so the contact is left out.
  const struct {
    const char* typed;
    bool matches;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"FRONT 4567", true},           // name in another case, the end of the address
      {"4567 front", true},           // in any order
      {"본사 프린터", true},           // alias and memo, Korean
      {"서울\u3000desk", true},        // an ideographic space separates words
      {"front  \t  desk", true},      // runs of white space
      {"οδος", true},                 // the final sigma lowered alike on both sides
      {"ΟΔΟΣ", true},
      {"İZMIR", true},                // a character that lowers to two
      {"izmir", false},               // ... and not to a plain i
      {"front 부산", false},          // one word found nowhere
      {"front-desk서울", false},      // words do not span fields
  };
  for (const auto& k : cases) {
    EXPECT_EQ(contact_matches(book_query(k.typed), c), k.matches) << k.typed;
  }
}

TEST(BookSearchTest, FavouritesSortByPinOrderAndTheFullListKeepsFileOrder) {
  // Favourites without a pin number come first, in file order, then the numbered ones ascending;
  // the two that share 3 keep their file order. Hence none, also-none, one, three, also-three.
  BookState state = book_of({pc(1, "three", true, 3), pc(2, "plain"), pc(3, "one", true, 1), pc(4, "none", true),
                             pc(5, "also-none", true), pc(6, "also-three", true, 3)});
  using V = std::vector<std::string>;
  EXPECT_EQ(names(state, filter_contacts(state, true)), (V{"none", "also-none", "one", "three", "also-three"}));
  EXPECT_EQ(names(state, filter_contacts(state, false)), (V{"three", "plain", "one", "none", "also-none", "also-three"}));
  // The switch and the query apply together: "plain" matches a contact, but that one is no
  // favourite, so the list is empty. Passing true asks for the cards' list, which still has the
  // five favourites.
  state.favourites_only = true;
  state.query = book_query("THREE");
  EXPECT_EQ(names(state, filter_contacts(state, false)), (V{"three", "also-three"}));
  state.query = book_query("plain");
  EXPECT_TRUE(filter_contacts(state, false).empty());
  EXPECT_EQ(names(state, filter_contacts(state, true)).size(), 5u);  // the cards ignore the query
}

// ---- filling the book page ----

TEST(BookFillTest, TwelveContactsPagedDown) {
  BookState state = numbered_book(12);
  BookListView view = fill_book_rows(state);
  EXPECT_EQ(view.heading, "최근 접속    1–5 / 12대");
  EXPECT_EQ(view.switch_caption, "즐겨찾기만 보기");
  EXPECT_FALSE(view.empty_text);
  EXPECT_TRUE(view.scroll_shown);
  // Nothing was selected before; the fill chose the first visible row.
  EXPECT_EQ(state.selection, pc_id(0));
  // Five rows are visible, so the highest top for twelve contacts is 12 - 5 = 7. Paging goes 0 to
  // 5, then 10 limited to 7, and from 7 there is nowhere to go, which is reported as no value.
  const std::optional<std::size_t> expected[] = {5, 7, std::nullopt};
  const char* headings[] = {"최근 접속    6–10 / 12대", "최근 접속    8–12 / 12대", "최근 접속    8–12 / 12대"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<std::size_t> next = page_book(state, true);
    EXPECT_EQ(next, expected[i]) << i;
    // The caller stores the new top; heading, rows and selection follow with the next fill.
    if (next) state.top = *next;
    view = fill_book_rows(state);
    EXPECT_EQ(view.heading, headings[i]);
  }
  // Scrolling took the selected row out of view: the first visible row is selected.
  EXPECT_EQ(state.selection, pc_id(7));
  ASSERT_TRUE(view.rows[0]);
  EXPECT_TRUE(view.rows[0]->selected);
  EXPECT_FALSE(view.rows[1]->selected);
  // Slots 0 and 1 belong to the favourite cards, so row r of the book page uses slot 2 + r. With
  // top 7, slot 2 holds position 7 and slot 6, the fifth row, holds position 11.
  EXPECT_EQ(state.slots[2], 7u);
  EXPECT_EQ(state.slots[6], 11u);
}

TEST(BookFillTest, FewContactsLeaveRowsEmptyAndKeepTheSelection) {
  BookState state = numbered_book(3);
  state.selection = pc_id(2);
  // Three contacts fit in the five rows, so the fill must bring this back to 0; otherwise the
  // selected contact would be above the view and lose the selection.
  state.top = 4;  // more than the list allows
  const BookListView view = fill_book_rows(state);
  EXPECT_EQ(state.top, 0u);
  EXPECT_EQ(view.heading, "최근 접속    1–3 / 3대");
  EXPECT_FALSE(view.scroll_shown);
  EXPECT_TRUE(view.rows[2] && view.rows[2]->selected);
  EXPECT_FALSE(view.rows[3]);
  // Slot 5 is the fourth row, which has no contact here.
  EXPECT_FALSE(state.slots[5]);
  EXPECT_EQ(state.selection, pc_id(2));
}

TEST(BookFillTest, EmptyListTextsAndTheSwitch) {
  // The empty text depends on why nothing is listed: an empty book, no favourites, or a query
  // without a hit. The switch names a count when the full list has matches that the favourites
  // filter hides: "PC" matches two contacts that are not favourites, hence 2대. With no match
  // anywhere it keeps its usual caption.
  const struct {
    const char* name;
    const char* query;
    bool favourites_only;
    std::vector<Contact> contacts;
    const char* empty_text;
    const char* switch_caption;
  } cases[] = {
      {"no contacts", "", false, {}, "연결에 성공한 고객 PC가 여기에 표시됩니다.", "즐겨찾기만 보기"},
      {"no favourites", "", true, {pc(1, "a")}, "즐겨찾기에 추가한 PC가 없습니다.", "최근 접속 전체 보기"},
      {"no match", "zzz", false, {pc(1, "a")}, "검색 결과가 없습니다.", "즐겨찾기만 보기"},
      {"matches outside the favourites", "PC", true, {pc(1, "PC a"), pc(2, "PC b"), pc(3, "other", true)},
       "검색 결과가 없습니다.", "전체에서 2대 보기"},
      {"no match anywhere", "zzz", true, {pc(1, "a")}, "검색 결과가 없습니다.", "최근 접속 전체 보기"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BookState state = book_of(c.contacts);
    state.query = book_query(c.query);
    state.favourites_only = c.favourites_only;
    // Set beforehand to prove that the fill clears a selection that has no visible row, even where
    // the contact itself is in the book.
    state.selection = pc_id(1);
    const BookListView view = fill_book_rows(state);
    EXPECT_EQ(view.heading, std::string(c.favourites_only ? "즐겨찾기" : "최근 접속") + "    0대");
    EXPECT_EQ(view.empty_text, c.empty_text);
    EXPECT_EQ(view.switch_caption, c.switch_caption);
    EXPECT_FALSE(view.scroll_shown);
    EXPECT_FALSE(view.detail);
    EXPECT_FALSE(view.rows[0]);
    EXPECT_FALSE(state.selection);
  }
}

TEST(BookFillTest, DetailPanelOfTheSelectedContact) {
  Contact ten = pc(1, "ignored");
  // The connect button names the PC up to nine characters and says "이 PC" from ten on. Characters
  // count, not bytes: nine Hangul syllables already take 27 bytes in UTF-8.
  ten.alias = "열글자짜리별칭이다";  // nine
  ten.alias += "요";               // ten
  Contact nine = pc(2, "아홉글자짜리이름이");
  nine.memo = "2층 복도 끝";
  // A saved login changes the access line from asking the customer for approval to using the saved
  // device password.
  nine.saved_login = "00";
  nine.favorite = true;
  BookState state = book_of({ten, nine});
  // Put in newest first, the order build_book_state produces: the panel shows the first entry's
  // time as the last connection and the number of entries as the count.
  state.history[nine.address] = {History{"s2", "2026-03-05 08:00:00", kServer, nine.address, "", "", "", ""},
                                 History{"s1", "2026-03-01 08:00:00", kServer, nine.address, "", "", "", ""}};
  BookListView view = fill_book_rows(state);
  ASSERT_TRUE(view.detail);
  EXPECT_EQ(view.detail->connect, "이 PC에 연결");
  // The alias is shown in place of the name "ignored".
  EXPECT_EQ(view.detail->name, "열글자짜리별칭이다요");
  EXPECT_EQ(view.detail->memo, "등록된 PC 메모가 없습니다.");
  EXPECT_EQ(view.detail->last, "최근 접속   기록 없음");
  EXPECT_EQ(view.detail->count, "이력 0건");
  EXPECT_EQ(view.detail->access, "고객에게 화면 공유 승인 요청");
  EXPECT_EQ(view.rows[0]->star, "☆");
  state.selection = nine.address;
  view = fill_book_rows(state);
  EXPECT_EQ(view.detail->connect, "아홉글자짜리이름이에 연결");
  EXPECT_EQ(view.detail->address, nine.address);
  EXPECT_EQ(view.detail->memo, "2층 복도 끝");
  EXPECT_EQ(view.detail->last, "최근 접속   2026-03-05 08:00:00");
  EXPECT_EQ(view.detail->count, "이력 2건");
  EXPECT_EQ(view.detail->access, "저장한 장치 비밀번호 사용");
  EXPECT_EQ(view.rows[1]->star, "★");
  // The expected label comes from the helper itself, so this checks that the row calls it with the
  // whole contact list and 20, not what a shortened label looks like.
  EXPECT_EQ(view.rows[1]->label, profile::short_pc_id_suffix(nine, state.contacts, 20));
}

TEST(BookFillTest, KeepSelectionVisibleBringsItToTheTop) {
  BookState state = numbered_book(12);
  state.selection = pc_id(9);
  keep_selection_visible(state);
  // Position 9 is outside the visible 0 to 4, so it becomes the top without regard to the last
  // page. The next fill lowers that to 7, where the contact is still visible in the third row.
  EXPECT_EQ(state.top, 9u);
  fill_book_rows(state);
  EXPECT_EQ(state.top, 7u);  // the fill lowers it to the last page
  EXPECT_EQ(state.selection, pc_id(9));
  state.selection = pc_id(8);
  keep_selection_visible(state);  // already visible
  EXPECT_EQ(state.top, 7u);
  // An address that is not in the list must leave the top alone.
  state.selection = "D-unknown";
  keep_selection_visible(state);
  EXPECT_EQ(state.top, 7u);
}

// ---- scrolling, keys and wheel ----

TEST(BookScrollTest, ScrollBarCodes) {
  // The codes are the Win32 SB_ values that arrive with WM_VSCROLL, and `track` is the thumb
  // position for codes 4 and 5. No value means that the top would not change: a thumb at -3 counts
  // as 0, which is already the top. Page down from 5 gives 10, limited to 7.
  const struct {
    unsigned code;
    std::size_t top;
    int track;
    std::optional<std::size_t> next;
  } cases[] = {
      {0, 3, 0, 2}, {0, 0, 0, std::nullopt},  // line up, not below 0
      {1, 3, 0, 4}, {1, 7, 0, std::nullopt},  // line down, not past 12 - 5
      {2, 3, 0, 0}, {2, 6, 0, 1},             // page up
      {3, 0, 0, 5}, {3, 5, 0, 7},             // page down
      {4, 0, 6, 6}, {5, 0, -3, std::nullopt}, {5, 2, 40, 7},  // thumb: negative as 0, limited
      {6, 4, 0, 0}, {7, 0, 0, 7},             // top and bottom
      {8, 3, 0, std::nullopt},                // codes above 7
  };
  BookState state = numbered_book(12);
  // No fill runs in this test, so the count that the limits are worked out from is set by hand.
  state.count = 12;
  for (const auto& c : cases) {
    state.top = c.top;
    EXPECT_EQ(scroll_book(state, c.code, c.track), c.next) << "code " << c.code << " top " << c.top;
  }
}

TEST(BookScrollTest, WheelMovesOneRowWhateverTheDelta) {
  // Just the sign of the delta counts: 480 moves one row like 120, and 0 is taken as down. Four
  // contacts fit in the five rows, so the wheel must do nothing there; an unsigned 4 - 5 would
  // wrap to a huge limit.
  const struct {
    std::size_t count, top;
    int delta;
    std::optional<std::size_t> next;
  } cases[] = {
      {12, 3, 120, 2}, {12, 3, 480, 2}, {12, 0, 120, std::nullopt},
      {12, 3, -120, 4}, {12, 3, 0, 4}, {12, 7, -120, std::nullopt}, {4, 0, -120, std::nullopt},
  };
  for (const auto& c : cases) {
    BookState state;
    state.count = c.count;
    state.top = c.top;
    EXPECT_EQ(wheel_book(state, c.delta), c.next) << c.top << " " << c.delta;
  }
}

TEST(BookScrollTest, WheelOutOfViewSelectsTheFirstVisibleRow) {
  BookState state = numbered_book(8);
  fill_book_rows(state);
  EXPECT_EQ(state.selection, pc_id(0));
  // Eight contacts allow a top of up to 3, so the wheel has a value to give here. The new top is
  // 1, which puts the selected position 0 out of view.
  state.top = *wheel_book(state, -120);
  fill_book_rows(state);
  EXPECT_EQ(state.selection, pc_id(1));
}

TEST(BookScrollTest, UpAndDownMoveTheSelection) {
  // `row` is the visible row with the focus, or empty when the search box has it. On a row the
  // target is top + row, plus or minus one: top 0, row 4 and down gives position 5. The list then
  // scrolls just far enough to show it, to top 1.
  const struct {
    const char* name;
    std::size_t count, top;
    std::optional<std::size_t> row;
    bool up;
    bool focus_search;
    std::size_t position, new_top;
  } cases[] = {
      {"down from the search box selects the first visible row", 12, 4, std::nullopt, false, false, 4, 4},
      {"up from the search box too", 12, 4, std::nullopt, true, false, 4, 4},
      {"down on a row", 12, 0, 2, false, false, 3, 0},
      {"down off the last visible row scrolls", 12, 0, 4, false, false, 5, 1},
      {"down on the last list position stays", 12, 7, 4, false, false, 11, 7},
      {"up off the first visible row scrolls", 12, 3, 0, true, false, 2, 2},
      {"up on list position 0 goes to the search box", 12, 0, 0, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BookState state = numbered_book(static_cast<unsigned>(c.count));
    state.top = c.top;
    // Puts the state in the condition the window has before a key arrives: count, slots and a
    // selection are set.
    fill_book_rows(state);
    const std::optional<std::string> before = state.selection;
    const std::optional<ArrowMove> move = arrow_book(state, c.row, c.up);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->focus_search, c.focus_search);
    // Going to the search box leaves the selected contact selected; the position has no meaning
    // then and is not compared.
    if (c.focus_search) {
      EXPECT_EQ(state.selection, before);
      continue;
    }
    EXPECT_EQ(move->position, c.position);
    EXPECT_EQ(state.selection, pc_id(static_cast<unsigned>(c.position)));
    // The fill after the move must not undo it. Had the top stayed at 0 for position 5, the row
    // would be out of view and the fill would select position 0 instead.
    fill_book_rows(state);
    EXPECT_EQ(state.top, c.new_top);
    EXPECT_EQ(state.selection, pc_id(static_cast<unsigned>(c.position)));
  }
  BookState empty;
  EXPECT_FALSE(arrow_book(empty, std::nullopt, false));
}

// ---- favourite cards ----

TEST(FavouriteCardsTest, ThreeFavouritesPageToTheLastPair) {
  Contact a = pc(1, "A", true, 1), b = pc(2, "B", true, 2), c = pc(3, "C", true, 3);
  c.memo = "첫 줄\r\n둘째 줄";
  // The book order differs from the pin order on purpose: A is at position 2, B at 3 and C at 0.
  // The slots must hold these book positions, not the places 0 and 1 among the favourites.
  BookState state = book_of({c, pc(4, "plain"), a, b});
  FavouriteCardsView view = fill_favourite_cards(state, nullptr);
  EXPECT_EQ(view.heading, "즐겨찾기    1–2 / 3대");
  EXPECT_FALSE(view.previous_enabled);
  EXPECT_TRUE(view.next_enabled);
  EXPECT_FALSE(view.hint_shown);
  EXPECT_EQ(state.slots[0], 2u);
  EXPECT_EQ(state.slots[1], 3u);
  // A card without a memo stays blank, unlike the detail panel, which has a text for that case.
  EXPECT_EQ(view.cards[0]->memo, "");
  // 〉 moves by two, and the offset is limited to the last pair: the second and the third card,
  // both shown, rather than the third alone.
  step_cards(state, true);
  view = fill_favourite_cards(state, nullptr);
  EXPECT_EQ(state.card_offset, 1u);
  EXPECT_EQ(view.heading, "즐겨찾기    2–3 / 3대");
  EXPECT_TRUE(view.previous_enabled);
  EXPECT_FALSE(view.next_enabled);
  ASSERT_TRUE(view.cards[1]);
  EXPECT_EQ(view.cards[1]->label, profile::short_pc_id_suffix(c, state.contacts, 20));
  // A card has one line for the memo, so the line break comes out as two spaces.
  EXPECT_EQ(view.cards[1]->memo, "첫 줄  둘째 줄");
  step_cards(state, false);
  view = fill_favourite_cards(state, nullptr);
  // Two back from offset 1 ends at 0, not below it.
  EXPECT_EQ(state.card_offset, 0u);
  EXPECT_EQ(view.heading, "즐겨찾기    1–2 / 3대");
}

TEST(FavouriteCardsTest, NoFavouritesAndTheReconnectButton) {
  BookState state = book_of({pc(1, "A")});
  // Leftovers of an earlier fill that did have favourites. The fill must reset the offset and
  // empty the slot, or a click on the card could still reach a contact.
  state.card_offset = 4;
  state.slots[0] = 0;
  profile::SessionTarget target{kServer, pc_id(1), "s", "A"};
  // The reconnect button does not depend on favourites: the target has to be a contact of the
  // book, with the same server and address.
  FavouriteCardsView view = fill_favourite_cards(state, &target);
  EXPECT_EQ(view.heading, "즐겨찾기");
  EXPECT_TRUE(view.hint_shown);
  EXPECT_FALSE(view.previous_enabled || view.next_enabled);
  EXPECT_FALSE(view.cards[0] || state.slots[0]);
  EXPECT_EQ(state.card_offset, 0u);
  EXPECT_EQ(view.reconnect, profile::short_pc_id_suffix(state.contacts[0], state.contacts, 19) + " 다시 연결");
  const profile::SessionTarget others[] = {
      {kServer, "12345678", "s", "code"},            // an access code
      {kServer, pc_id(9), "s", "gone"},              // not in the book
      {"wss://other.example", pc_id(1), "s", "A"},  // another server's PC
  };
  for (const auto& t : others) EXPECT_FALSE(fill_favourite_cards(state, &t).reconnect) << t.label;
}

TEST(FavouriteCardsTest, HorizontalWheelAccumulates) {
  // Deltas add up until they reach 120 in either direction; then one step is reported, true for
  // positive and false for negative, and the remainder is kept. 100 and 30 give a step and leave
  // 10. A single -240 is still one step, with nothing left over.
  const struct {
    std::vector<std::int32_t> deltas;
    std::vector<std::optional<bool>> steps;
    std::int32_t left;
  } cases[] = {
      {{60, 60}, {std::nullopt, true}, 0},
      {{-240}, {false}, 0},
      {{100, 30}, {std::nullopt, true}, 10},
      {{-119, 119}, {std::nullopt, std::nullopt}, 0},
      {{-100, -50}, {std::nullopt, false}, -30},
  };
  for (const auto& c : cases) {
    BookState state;
    for (std::size_t i = 0; i < c.deltas.size(); ++i) {
      EXPECT_EQ(horizontal_wheel(state, c.deltas[i]), c.steps[i]) << c.deltas[i];
    }
    EXPECT_EQ(state.wheel_accumulator, c.left);
  }
}

TEST(FavouriteCardsTest, SlotCommands) {
  // A control id is 300 + 10 * slot + digit: 315 is slot 1, digit 5, and 363 is slot 6, digit 3.
  // Refused are ids below 300, digits such as 6 and 9 that no control uses, and 370, which would
  // be an eighth slot.
  EXPECT_EQ(slot_command(302)->slot, 0u);
  EXPECT_EQ(slot_command(302)->digit, 2u);
  EXPECT_EQ(slot_command(315)->slot, 1u);
  EXPECT_EQ(slot_command(363)->slot, 6u);
  EXPECT_EQ(slot_command(363)->digit, 3u);
  for (std::uint32_t id : {299u, 306u, 369u, 370u, 264u}) EXPECT_FALSE(slot_command(id)) << id;
}

// ---- the contact edit page ----

TEST(ContactEditTest, TrimAndCutByCharacters) {
  std::string hangul;
  for (int i = 0; i < 85; ++i) hangul += "가";
  std::string emoji;
  for (int i = 0; i < 600; ++i) emoji += "😀";
  // Trimming comes before cutting: with the cut first, the two leading spaces would use up part of
  // the 80 and leave 78 syllables. The limit counts Unicode characters, so 512 emoji remain
  // although each takes four bytes. Line breaks inside the text stay.
  const struct {
    std::string typed;
    std::size_t limit;
    std::size_t scalars;
    std::string start;
  } cases[] = {
      {"  집 PC \u3000", 80, 4, "집 PC"},
      {" \t\n ", 80, 0, ""},
      {"  " + hangul, 80, 80, "가가"},
      {emoji + " ", 512, 512, "😀"},
      {"  a\r\nb  ", 512, 4, "a\r\nb"},
  };
  for (const auto& c : cases) {
    const std::string out = trim_and_cut(c.typed, c.limit);
    EXPECT_EQ(count_scalars(out), c.scalars) << c.typed.substr(0, 12);
    EXPECT_EQ(out.substr(0, c.start.size()), c.start);
  }
}

TEST(ContactEditTest, SaveOfferedOnlyForAChange) {
  Contact stored = pc(1, "PC");
  stored.alias = "집";
  stored.memo = "메모";
  EXPECT_FALSE(alias_memo_changed(stored, "집", "메모"));
  // The typed texts are compared after trimming, so added outer white space alone does not offer a
  // save. Emptying the memo, below, is a change.
  EXPECT_FALSE(alias_memo_changed(stored, " 집 ", "메모\n"));
  EXPECT_TRUE(alias_memo_changed(stored, "집2", "메모"));
  EXPECT_TRUE(alias_memo_changed(stored, "집", ""));
  // The edit line identifies the PC by its own name and address, while the removal question and
  // the history heading use the alias.
  EXPECT_EQ(contact_edit_line(stored), "PC   ·   " + pc_id(1));
  EXPECT_EQ(removal_question(stored), "집을(를) 최근 접속과 즐겨찾기에서 삭제할까요?");
  EXPECT_EQ(contact_history_heading(stored, 3), "집 · 접속 이력 3건");
}

TEST(ContactEditTest, SavedUnderTheLockWithPinsRenumbered) {
  FakeProfile profile;
  std::vector<Contact> file = {pc(1, "A", true, 4), pc(2, "B", false, 7), pc(3, "C", true), pc(4, "D", true)};
  // The alias of a contact that is not being edited has to survive the rewrite of the file.
  file[0].alias = "old";
  // Written without normalising, as another writer might have left it.
  qb::test::write_file(profile.file("contacts.json"), profile::write_contacts(file));
  // Trimming is the caller's part: the alias arrives already trimmed, and the memo of two spaces
  // is stored exactly as passed.
  profile::set_contact_alias_memo(kServer, pc_id(2), trim_and_cut("  창고 PC  ", kAliasLimit), "  ");
  std::vector<Contact> saved = profile::parse_contacts(qb::test::read_file(profile.file("contacts.json")));
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[1].alias, "창고 PC");
  EXPECT_EQ(saved[1].memo, "  ");
  EXPECT_EQ(saved[0].alias, "old");
  // The largest number was 7 (on a contact that is not a favourite): the unnumbered favourites
  // get 8 and 9, and the non-favourite loses its number.
  const std::vector<std::optional<std::uint64_t>> pins = {4, std::nullopt, 8, 9};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(saved[i].pin_order, pins[i]) << i;
  // A contact removed meanwhile: the file stays as it was.
  const std::string before = qb::test::read_file(profile.file("contacts.json"));
  profile::set_contact_alias_memo(kServer, pc_id(99), "x", "y");
  EXPECT_EQ(qb::test::read_file(profile.file("contacts.json")), before);
}

TEST(ContactEditTest, HistoryColumnsNameKnownPcs) {
  Contact known = pc(1, "회계팀");
  // The second column shows the label of a contact in the book, and otherwise the computer name
  // from the history. The third row has the known address on another server, so it counts as
  // unknown and reads "ELSE".
  const std::vector<History> rows = {
      History{"s1", "2026-03-01 09:00:00", kServer, known.address, "ACC-PC", "kim", "connected", ""},
      History{"s2", "2026-03-02 09:00:00", kServer, pc_id(2), "WH-PC", "lee", "ended", ""},
      History{"s3", "2026-03-03 09:00:00", "wss://other.example", known.address, "ELSE", "lee", "ended", ""},
  };
  const auto texts = history_list_texts(rows, {known});
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], (std::array<std::string, 4>{"2026-03-01 09:00:00", profile::short_pc_id_suffix(known, {known}, 16),
                                                   "kim", "connected"}));
  EXPECT_EQ(texts[1][1], "WH-PC");
  EXPECT_EQ(texts[2][1], "ELSE");
  EXPECT_TRUE(contact_is_target(known, profile::SessionTarget{kServer, known.address, "s", ""}));
  EXPECT_FALSE(contact_is_target(known, profile::SessionTarget{"wss://other.example", known.address, "s", ""}));
}

}  // namespace
}  // namespace qb::ui
