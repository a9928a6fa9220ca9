// The operator's address book as the main window shows it: the contacts of the window's server,
// the search, the favourites-only switch, the five rows of the book page with their scrolling and
// the two favourite cards of the operator home. Everything here works on the state in memory;
// the window puts the views into its controls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/contacts.h"
#include "profile/history.h"

namespace qb::ui {

inline constexpr std::size_t kBookRows = 5;
inline constexpr std::size_t kCardSlots = 2;

struct BookState {
  // Slots 0 and 1 are the favourite cards, 2 to 6 the visible rows; each indexes `contacts`.
  std::array<std::optional<std::size_t>, kCardSlots + kBookRows> slots;
  std::optional<profile::Contact> detail;  // the contact of the open edit or per-PC history page
  std::vector<profile::Contact> contacts;  // the current server's, in file order
  std::string query;                       // trimmed and lower-cased; empty for no search
  std::optional<std::string> selection;    // address of the selected contact
  std::map<std::string, std::vector<profile::History>> history;  // sessions per address, newest first
  std::size_t card_offset = 0;
  std::size_t top = 0;
  std::size_t count = 0;
  std::int32_t wheel_accumulator = 0;
  std::uint32_t opener = 0;
  bool favourites_only = false;
  bool detail_from_home = false;
};

// The contacts of `server` (byte for byte), in file order.
std::vector<profile::Contact> server_contacts(std::vector<profile::Contact> all, std::string_view server);

// The sessions of `server` per address, each session once (its first entry in the file), newest
// first.
std::map<std::string, std::vector<profile::History>> group_history(const std::vector<profile::History>& file,
                                                                    std::string_view server);

// A fresh state for `server` from the profile's files; their errors are thrown unchanged.
BookState build_book_state(std::string_view server);

// Replaces `contacts` by the server's contacts of the profile; on an error the old list stays.
void reload_book_contacts(BookState& state, std::string_view server);

// The search text of the search box as the query: trimmed and lower-cased.
std::string book_query(std::string_view typed);

// True when every word of `query` occurs in the lower-cased address, name, alias or memo.
bool contact_matches(std::string_view query, const profile::Contact& contact);

// Positions into `contacts`: with `favourites` every favourite, sorted (the cards); otherwise the
// book page's list under the query and the switch.
std::vector<std::size_t> filter_contacts(const BookState& state, bool favourites);

// Stable by pin_order, contacts without one first.
void sort_contacts(std::vector<std::size_t>& positions, const BookState& state);

// Moves `top` so that the selected contact is the first visible row when it is out of view.
void keep_selection_visible(BookState& state);

// The alias when it is not empty, else the name.
std::string display_name(const profile::Contact& contact);

// Every carriage return and line feed replaced by one blank.
std::string single_line(std::string_view text);

// What the book page's controls show after a fill.
struct BookRow {
  std::string star;   // 322 + 10r
  std::string label;  // 323 + 10r
  bool selected = false;
};
struct BookDetail {
  std::string name;     // 174
  std::string address;  // 261
  std::string memo;     // 260
  std::string last;     // 267
  std::string access;   // 262
  std::string count;    // 266
  std::string connect;  // 263
};
struct BookListView {
  std::string heading;                             // 235
  std::string switch_caption;                      // 231
  std::optional<std::string> empty_text;           // 237, shown only when set
  bool scroll_shown = false;                       // 238: range 0..count-1, page 5, position top
  std::array<std::optional<BookRow>, kBookRows> rows;
  std::optional<BookDetail> detail;                // 174, 260-267
};

// Refills the book page from the state: `count`, `top`, `selection` and the row slots are
// brought up to date, and the view says what each control shows.
BookListView fill_book_rows(BookState& state);

// The scroll bar's request (the WM_VSCROLL code; `track` the thumb's track position): the new
// `top`, or none when it stays (codes above 7 included).
std::optional<std::size_t> scroll_book(const BookState& state, unsigned code, int track);

// Page Up / Page Down and the wheel: the new `top`, or none when it stays.
std::optional<std::size_t> page_book(const BookState& state, bool down);
std::optional<std::size_t> wheel_book(const BookState& state, int delta);

// Up or Down from the search box (`row` none) or from visible row `row`: the selection and `top`
// move, and the result is the visible row to focus after the refill; `focus_search` when Up left
// the first list position; none when the list is empty.
struct ArrowMove {
  bool focus_search = false;
  std::size_t position = 0;  // list position of the new selection
};
std::optional<ArrowMove> arrow_book(BookState& state, std::optional<std::size_t> row, bool up);

// What the favourite cards of the operator home show.
struct FavouriteCard {
  std::string label;  // 300 + 10s
  std::string memo;   // 301 + 10s
};
struct FavouriteCardsView {
  std::string heading;                     // 234
  bool hint_shown = false;                 // 236
  bool previous_enabled = false;           // 232
  bool next_enabled = false;               // 233
  std::array<std::optional<FavouriteCard>, kCardSlots> cards;
  std::optional<std::string> reconnect;    // 271, shown only when set
};

// The caption of the reconnect button 271 ("{} 다시 연결" with the contact's row label), or none
// when it stays hidden: the last target is not a fixed PC ID or no contact of its server has
// that address.
std::optional<std::string> reconnect_caption(const profile::SessionTarget* last,
                                             const std::vector<profile::Contact>& contacts);

// Refills the cards: `card_offset` is limited to the last pair and the card slots are set.
// `last_target` is the session that ended last, for the reconnect button.
FavouriteCardsView fill_favourite_cards(BookState& state, const profile::SessionTarget* last_target);

// 〈 (forward false) and 〉 (forward true): `card_offset` moves by two, not below 0.
void step_cards(BookState& state, bool forward);

// The horizontal wheel on the operator home: the delta is added to the accumulator; past 119 in
// either direction the cards step once (the result says which way) and the remainder stays.
std::optional<bool> horizontal_wheel(BookState& state, std::int32_t delta);

// The slot and the action digit of a generated card or row control (300 + 10s + d), or none.
struct SlotCommand {
  std::size_t slot;
  unsigned digit;
};
std::optional<SlotCommand> slot_command(std::uint32_t id);

}  // namespace qb::ui
