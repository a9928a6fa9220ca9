/*
 * Turns the address book state into the views of the book page and the favourite cards, and turns
 * scroll, key and wheel input into moves of that state. filter_contacts decides which contacts are
 * listed and in what order; its positions index `contacts`, so they go stale when that vector is
 * replaced. scroll_book, page_book and wheel_book only compute a new `top` from the `count` that
 * fill_book_rows stored last, while arrow_book, step_cards and horizontal_wheel write to the
 * state. A fill has to follow such changes, because it limits the offsets, renews the selection
 * and sets the slots.
 */
#include "ui/book/address_book.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/ellipsize.h"
#include "base/lower_case.h"
#include "base/white_space.h"
#include "base/wide_string.h"
#include "profile/device.h"

namespace qb::ui {
namespace {

using profile::Contact;
using profile::History;

// The largest `top` that still fills the page: 12 contacts give 7, which shows the 8th to the
// 12th. The test keeps the unsigned subtraction from wrapping on short lists.
std::size_t last_top(std::size_t count) { return count > kBookRows ? count - kBookRows : 0; }

// Splits by code point, so that a multi-byte character reaches is_white_space whole. Runs of white
// space yield no empty words.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : utf8_to_utf32(query)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(utf32_to_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(utf32_to_utf8(word));
  return words;
}

// `next` arrives already limited to the list, so a step past either end compares equal and gives
// none.
std::optional<std::size_t> changed(std::size_t now, std::size_t next) {
  if (next == now) return std::nullopt;
  return next;
}

// `first` and `last` are one-based and inclusive.
std::string range_text(std::size_t first, std::size_t last, std::size_t count) {
  return std::to_string(first) + "–" + std::to_string(last) + " / " + std::to_string(count) + "대";
}

}  // namespace

std::vector<Contact> server_contacts(std::vector<Contact> all, std::string_view server) {
  std::erase_if(all, [&](const Contact& c) { return c.server != server; });
  return all;
}

std::map<std::string, std::vector<History>> group_history(const std::vector<History>& file, std::string_view server) {
  std::map<std::string, std::vector<History>> grouped;
  std::set<std::pair<std::string, std::string>> seen;
  for (const History& entry : file) {
    // Tested before the insert below; otherwise an entry of another server with the same address
    // and session would claim the pair and hide this server's entry.
    if (entry.server != server) continue;
    if (!seen.emplace(entry.address, entry.session).second) continue;
    grouped[entry.address].push_back(entry);
  }
  // Entries were appended in file order, so the reversal puts the file's last session at the
  // front, where fill_book_rows reads the latest connection.
  for (auto& [address, sessions] : grouped) std::reverse(sessions.begin(), sessions.end());
  return grouped;
}

BookState build_book_state(std::string_view server) {
  BookState state;
  reload_book_contacts(state, server);
  state.history = group_history(profile::load_history(), server);
  return state;
}

// Loading and filtering finish before the assignment, which is why a thrown error leaves the list
// untouched. After a success the slots still hold positions of the old list until the next fill.
void reload_book_contacts(BookState& state, std::string_view server) {
  state.contacts = server_contacts(profile::load_contacts(), server);
}

std::string book_query(std::string_view typed) { return to_lower_case(trim_white_space(typed)); }

// `query` must come from book_query, since the fields are lower-cased here and compared byte by
// byte. The words may match in different fields: "kim seoul" finds a contact with the alias "Kim"
// and the memo "Seoul office".
bool contact_matches(std::string_view query, const Contact& contact) {
  if (query.empty()) return true;
  const std::string fields[] = {to_lower_case(contact.address), to_lower_case(contact.name),
                                to_lower_case(contact.alias), to_lower_case(contact.memo)};
  for (const std::string& word : query_words(query)) {
    const bool found = std::any_of(std::begin(fields), std::end(fields),
                                   [&](const std::string& field) { return field.find(word) != std::string::npos; });
    if (!found) return false;
  }
  return true;
}

std::vector<std::size_t> filter_contacts(const BookState& state, bool favourites) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < state.contacts.size(); ++i) {
    const Contact& c = state.contacts[i];
    // The cards ignore the query and the switch, so a search on the book page does not change
    // them.
    if (favourites) {
      if (c.favorite) positions.push_back(i);
    } else if ((!state.favourites_only || c.favorite) && contact_matches(state.query, c)) {
      positions.push_back(i);
    }
  }
  // The full list keeps the file's order: most recently connected first.
  if (favourites || state.favourites_only) sort_contacts(positions, state);
  return positions;
}

void sort_contacts(std::vector<std::size_t>& positions, const BookState& state) {
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = state.contacts[a].pin_order;
    const auto& pb = state.contacts[b].pin_order;
    // Two contacts without a pin order compare false both ways and so keep their file order. Pin
    // orders none, 2, 1 end as none, 1, 2.
    if (!pa || !pb) return !pa && pb.has_value();
    return *pa < *pb;
  });
}

// A selection that the filter hides leaves `top` alone. The new `top` may lie too far down: with
// 12 contacts and the selection at position 10 it becomes 10, and the next fill lowers it to 7,
// which still shows that contact.
void keep_selection_visible(BookState& state) {
  if (!state.selection) return;
  const std::vector<std::size_t> list = filter_contacts(state, false);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (state.contacts[list[i]].address != *state.selection) continue;
    if (i < state.top || i >= state.top + kBookRows) state.top = i;
    return;
  }
}

std::string display_name(const Contact& contact) { return contact.alias.empty() ? contact.name : contact.alias; }

std::string single_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// The order of the steps matters: the count limits `top`, both give the number of visible rows,
// those decide the selection, and the rows and the detail then read it.
BookListView fill_book_rows(BookState& state) {
  BookListView view;
  const std::vector<std::size_t> list = filter_contacts(state, false);
  state.count = list.size();
  state.top = std::min(state.top, last_top(state.count));
  // With 12 contacts and `top` 7 this is 12 - 7 = 5, with 3 contacts 3 - 0 = 3, and with none 0.
  const std::size_t visible = std::min(state.top + kBookRows, state.count) - std::min(state.top, state.count);

  if (state.count == 0) {
    state.selection.reset();
  } else {
    // A selection outside the visible rows falls to the first of them, so scrolling carries it
    // along. To keep it instead, keep_selection_visible has to run before the fill.
    std::size_t chosen = list[state.top];
    for (std::size_t r = 0; r < visible && state.selection; ++r) {
      if (state.contacts[list[state.top + r]].address == *state.selection) {
        chosen = list[state.top + r];
        break;
      }
    }
    state.selection = state.contacts[chosen].address;
  }

  view.heading = std::string(state.favourites_only ? "즐겨찾기" : "최근 접속") + "    " +
                 (state.count == 0 ? std::string("0대") : range_text(state.top + 1, state.top + visible, state.count));

  view.switch_caption = "즐겨찾기만 보기";
  if (state.favourites_only) {
    view.switch_caption = "최근 접속 전체 보기";
    // Here the switch may be what hides the matches, so the query is counted again over the whole
    // list.
    if (state.count == 0 && !state.query.empty()) {
      const auto all = static_cast<std::size_t>(std::count_if(
          state.contacts.begin(), state.contacts.end(), [&](const Contact& c) { return contact_matches(state.query, c); }));
      if (all > 0) view.switch_caption = "전체에서 " + std::to_string(all) + "대 보기";
    }
  }

  if (state.count == 0) {
    // The query is tested first, so a search without a match among the favourites is not reported
    // as having no favourites.
    if (!state.query.empty()) view.empty_text = "검색 결과가 없습니다.";
    else if (state.favourites_only) view.empty_text = "즐겨찾기에 추가한 PC가 없습니다.";
    else view.empty_text = "연결에 성공한 고객 PC가 여기에 표시됩니다.";
  }
  view.scroll_shown = state.count > kBookRows;

  // Runs over the empty rows too, which clears slots left from a longer list.
  for (std::size_t r = 0; r < kBookRows; ++r) {
    std::optional<std::size_t>& slot = state.slots[kCardSlots + r];
    slot.reset();
    if (r >= visible) continue;
    slot = list[state.top + r];
    const Contact& c = state.contacts[*slot];
    view.rows[r] = BookRow{c.favorite ? "★" : "☆", profile::short_pc_id_suffix(c, state.contacts, 20),
                           state.selection == c.address};
  }

  if (state.count > 0) {
    // The selection was set above from a contact of this vector, so the search finds one and the
    // result can be dereferenced.
    const Contact& c = *std::find_if(state.contacts.begin(), state.contacts.end(),
                                     [&](const Contact& x) { return x.address == *state.selection; });
    const auto sessions = state.history.find(c.address);
    const std::size_t n = sessions == state.history.end() ? 0 : sessions->second.size();
    const std::string name = display_name(c);
    BookDetail& d = view.detail.emplace();
    d.name = ellipsize_middle(name, 15);
    d.address = c.address;
    d.memo = c.memo.empty() ? "등록된 PC 메모가 없습니다." : c.memo;
    d.last = "최근 접속   " + (n == 0 ? std::string("기록 없음") : sessions->second.front().time);
    d.access = c.saved_login ? "저장한 장치 비밀번호 사용" : "고객에게 화면 공유 승인 요청";
    d.count = "이력 " + std::to_string(n) + "건";
    // Measured in characters, not bytes: nine Hangul syllables take 27 bytes in UTF-8 but still
    // fit. The full name is used, not the ellipsized one.
    d.connect = count_scalars(name) <= 9 ? name + "에 연결" : "이 PC에 연결";
  }
  return view;
}

std::optional<std::size_t> scroll_book(const BookState& state, unsigned code, int track) {
  std::size_t next = state.top;
  switch (code) {
    case 0: next = state.top > 0 ? state.top - 1 : 0; break;
    case 1: next = state.top + 1; break;
    case 2: next = state.top > kBookRows ? state.top - kBookRows : 0; break;
    case 3: next = state.top + kBookRows; break;
    case 4:
    // A negative track position would become a huge number in the cast, so it counts as 0.
    case 5: next = track > 0 ? static_cast<std::size_t>(track) : 0; break;
    case 6: next = 0; break;
    // Deliberately past the end; the limit below turns 12 of 12 contacts into 7.
    case 7: next = state.count; break;
    default: return std::nullopt;
  }
  return changed(state.top, std::min(next, last_top(state.count)));
}

std::optional<std::size_t> page_book(const BookState& state, bool down) {
  // With 12 contacts, a page down from 4 aims at 9 and ends at 7; a page up from 3 ends at 0.
  const std::size_t next = down ? state.top + kBookRows : (state.top > kBookRows ? state.top - kBookRows : 0);
  return changed(state.top, std::min(next, last_top(state.count)));
}

// Only the sign of `delta` counts, so a large delta also moves by a single row.
std::optional<std::size_t> wheel_book(const BookState& state, int delta) {
  const std::size_t next = delta > 0 ? (state.top > 0 ? state.top - 1 : 0) : state.top + 1;
  return changed(state.top, std::min(next, last_top(state.count)));
}

std::optional<ArrowMove> arrow_book(BookState& state, std::optional<std::size_t> row, bool up) {
  const std::vector<std::size_t> list = filter_contacts(state, false);
  if (list.empty()) return std::nullopt;
  // Without a row, both directions select the first visible contact.
  std::size_t p = state.top;
  if (row) {
    const std::size_t at = state.top + *row;
    // Has to come before the subtraction below, which would wrap at 0.
    if (up && at == 0) return ArrowMove{true, 0};
    p = up ? at - 1 : at + 1;
  }
  p = std::min(p, list.size() - 1);
  state.selection = state.contacts[list[p]].address;
  // Scrolls just far enough to show `p`: from `top` 0, position 5 gives 1; from `top` 3, position
  // 2 gives 2. The visible row is then `p` minus `top`.
  state.top = std::clamp(state.top, p >= kBookRows - 1 ? p - (kBookRows - 1) : 0, p);
  return ArrowMove{false, p};
}

std::optional<std::string> reconnect_caption(const profile::SessionTarget* last,
                                             const std::vector<profile::Contact>& contacts) {
  if (last == nullptr || !profile::matches_fixed_pc_id(last->address)) return std::nullopt;
  const auto contact = std::find_if(contacts.begin(), contacts.end(), [last](const Contact& c) {
    // The server is compared as well, because the last session may have run on another server than
    // the one whose contacts are listed.
    return c.server == last->server && c.address == last->address;
  });
  if (contact == contacts.end()) return std::nullopt;
  return profile::short_pc_id_suffix(*contact, contacts, 19) + " 다시 연결";
}

FavouriteCardsView fill_favourite_cards(BookState& state, const profile::SessionTarget* last_target) {
  FavouriteCardsView view;
  view.reconnect = reconnect_caption(last_target, state.contacts);
  const std::vector<std::size_t> cards = filter_contacts(state, true);
  const std::size_t n = cards.size();
  // Limited to the last pair of cards, so three favourites end on the second and third.
  state.card_offset = std::min(state.card_offset, n > kCardSlots ? n - kCardSlots : 0);
  view.heading = n == 0 ? std::string("즐겨찾기")
                        : "즐겨찾기    " + range_text(state.card_offset + 1, std::min(state.card_offset + kCardSlots, n), n);
  view.hint_shown = n == 0;
  // With three favourites and offset 1, "previous" is enabled and "next" is not, since 1 + 2
  // reaches the end.
  view.previous_enabled = state.card_offset > 0;
  view.next_enabled = state.card_offset + kCardSlots < n;
  for (std::size_t s = 0; s < kCardSlots; ++s) {
    state.slots[s].reset();
    if (state.card_offset + s >= n) continue;
    state.slots[s] = cards[state.card_offset + s];
    const Contact& c = state.contacts[*state.slots[s]];
    view.cards[s] = FavouriteCard{profile::short_pc_id_suffix(c, state.contacts, 20), single_line(c.memo)};
  }
  return view;
}

// Forward may run past the end, which the next fill corrects: with three favourites the offset
// goes 0, 2, then 1. Back from 1 gives 0.
void step_cards(BookState& state, bool forward) {
  if (forward) state.card_offset += kCardSlots;
  else state.card_offset = state.card_offset > kCardSlots ? state.card_offset - kCardSlots : 0;
}

std::optional<bool> horizontal_wheel(BookState& state, std::int32_t delta) {
  state.wheel_accumulator += delta;
  if (state.wheel_accumulator > -120 && state.wheel_accumulator < 120) return std::nullopt;
  // The direction is read before the remainder is taken, which may be 0. Deltas of 50, 50 and 50
  // step forward once and leave 30; -130 steps back and leaves -10. The caller does the stepping
  // with step_cards.
  const bool forward = state.wheel_accumulator > 0;
  state.wheel_accumulator %= 120;
  return forward;
}

std::optional<SlotCommand> slot_command(std::uint32_t id) {
  // The lower bound also protects the unsigned subtraction below, and 369 keeps the slot within 0
  // to 6. Id 343 gives slot 4, the third visible row, and digit 3.
  if (id < 300 || id > 369 || id % 10 > 5) return std::nullopt;
  return SlotCommand{(id - 300) / 10, id % 10};
}

}  // namespace qb::ui
