/*
 * Shows the state in w.book on the book page and on the home page's favourite cards, and moves
 * through it by key, wheel, scroll bar and search. Contacts and history are read from the profile
 * into w.book, the ui functions turn them into a view, and fill_book_list or
 * refresh_favourite_cards writes that view into the controls. Both do nothing on a foreign page,
 * so a caller must switch the page before it fills. Scrolling and searching change w.book first
 * and then refill.
 */
#include "window/book_win.h"

#include <windowsx.h>

#include <utility>
#include <vector>

#include "ui/book/address_book.h"
#include "ui/native/control_text_win.h"

namespace qb::window {
namespace {

constexpr std::uint32_t kSearchBox = 181;
// Control ids step by ten per row: row 2 has its star at 342 and its label at 343.
constexpr std::uint32_t row_star(std::size_t r) { return static_cast<std::uint32_t>(322 + 10 * r); }
constexpr std::uint32_t row_label(std::size_t r) { return static_cast<std::uint32_t>(323 + 10 * r); }

// Contacts keep the origin of the server they were reached through, as the session names it.
std::string book_server(const MainWindow& w) { return origin_text(w.server); }

// The visible row whose label is `hwnd`, or none.
std::optional<std::size_t> label_row(const MainWindow& w, HWND hwnd) {
  for (std::size_t r = 0; r < ui::kBookRows; ++r) {
    if (control(w, row_label(r)) == hwnd) return r;
  }
  return std::nullopt;
}

bool is_card_control(int id) { return (id >= 300 && id <= 305) || (id >= 310 && id <= 315) || id == 232 || id == 233; }

void set_top(MainWindow& w, std::optional<std::size_t> top) {
  if (!top) return;
  w.book.top = *top;
  fill_book_list(w);
}

void arrow(MainWindow& w, std::optional<std::size_t> row, bool up) {
  const std::optional<ui::ArrowMove> move = ui::arrow_book(w.book, row, up);
  if (!move) return;
  if (move->focus_search) {
    SetFocus(control(w, kSearchBox));
    return;
  }
  fill_book_list(w);
  // The position counts from the start of the list, so top is taken off: with top 3, position 5 is
  // row 2, label 343. The refill comes first because a row without an entry is hidden and could
  // not take the focus.
  SetFocus(control(w, row_label(move->position - w.book.top)));
}

}  // namespace

void fill_book_list(MainWindow& w) {
  if (w.page != kAddressBook) return;
  const ui::BookListView view = ui::fill_book_rows(w.book);
  set_text(w, 235, view.heading);
  set_text(w, 231, view.switch_caption);
  if (view.empty_text) set_text(w, 237, *view.empty_text);
  show_control(w, 237, view.empty_text.has_value());
  show_control(w, 238, view.scroll_shown);
  if (view.scroll_shown) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range is inclusive, so 12 entries give 0 to 11. With nPage set, Windows stops the thumb
    // at nMax - nPage + 1, where the last full page begins.
    info.nMax = static_cast<int>(w.book.count) - 1;
    info.nPage = static_cast<UINT>(ui::kBookRows);
    info.nPos = static_cast<int>(w.book.top);
    SetScrollInfo(control(w, 238), SB_CTL, &info, TRUE);
  }
  for (std::size_t r = 0; r < ui::kBookRows; ++r) {
    const std::optional<ui::BookRow>& row = view.rows[r];
    if (row) {
      set_text(w, row_star(r), row->star);
      set_text(w, row_label(r), row->label);
      // The owner-drawn label shows the selected look from its user data.
      SetWindowLongPtrW(control(w, row_label(r)), GWLP_USERDATA, row->selected ? 1 : 0);
      // Changing the user data does not repaint the label by itself.
      InvalidateRect(control(w, row_label(r)), nullptr, FALSE);
    }
    // A row without an entry keeps its old text and is only hidden.
    show_control(w, row_star(r), row.has_value());
    show_control(w, row_label(r), row.has_value());
  }
  if (view.detail) {
    const ui::BookDetail& d = *view.detail;
    set_text(w, 174, d.name);
    set_text(w, 261, d.address);
    set_text(w, 260, d.memo);
    set_text(w, 267, d.last);
    set_text(w, 262, d.access);
    set_text(w, 266, d.count);
    set_text(w, 263, d.connect);
  }
  for (std::uint32_t id : {174u, 260u, 261u, 262u, 263u, 264u, 265u, 266u, 267u}) show_control(w, id, view.detail.has_value());
  InvalidateRect(w.hwnd, nullptr, TRUE);
}

void reload_book(MainWindow& w) {
  ui::BookState fresh = ui::build_book_state(book_server(w));
  // Only contacts and history are replaced; the search, the favourites switch and the selection
  // carry over from w.book.
  w.book.contacts = std::move(fresh.contacts);
  w.book.history = std::move(fresh.history);
  ui::keep_selection_visible(w.book);
  fill_book_list(w);
}

void open_address_book(MainWindow& w, bool favourites_only, std::optional<std::string> selection) {
  // Built aside, so a failed read throws while w.book is still whole.
  ui::BookState fresh = ui::build_book_state(book_server(w));
  fresh.favourites_only = favourites_only;
  fresh.selection = std::move(selection);
  ui::keep_selection_visible(fresh);
  // Must be copied before the assignment below overwrites the old book.
  fresh.card_offset = w.book.card_offset;
  w.book = std::move(fresh);
  set_text(w, kSearchBox, "");
  show_page(w, kAddressBook);
  fill_book_list(w);
}

void refresh_favourite_cards(MainWindow& w) {
  if (w.page != kOperatorHome) return;
  ui::reload_book_contacts(w.book, book_server(w));
  const ui::FavouriteCardsView view = ui::fill_favourite_cards(w.book, w.last_target.get());
  if (view.reconnect) set_text(w, 271, *view.reconnect);
  show_control(w, 271, view.reconnect.has_value());
  set_text(w, 234, view.heading);
  show_control(w, 236, view.hint_shown);
  ui::enable_control(w.hwnd, 232, view.previous_enabled);
  ui::enable_control(w.hwnd, 233, view.next_enabled);
  for (std::size_t s = 0; s < ui::kCardSlots; ++s) {
    // Slot 1 owns 310 to 315. The first two ids get text; all six are shown or hidden together.
    const std::uint32_t base = static_cast<std::uint32_t>(300 + 10 * s);
    const std::optional<ui::FavouriteCard>& card = view.cards[s];
    if (card) {
      set_text(w, base, card->label);
      set_text(w, base + 1, card->memo);
    }
    for (std::uint32_t id = base; id <= base + 5; ++id) show_control(w, id, card.has_value());
  }
  InvalidateRect(w.hwnd, nullptr, TRUE);
}

void step_favourite_cards(MainWindow& w, std::uint32_t id) {
  ui::step_cards(w.book, id == 233);
  try {
    refresh_favourite_cards(w);
  } catch (const Error& e) {
    set_status(w, e.message());
  }
}

void on_book_search_changed(MainWindow& w) {
  std::string query = ui::book_query(ui::get_control_text(control(w, kSearchBox)));
  // An edit that leaves the effective query the same keeps the scroll position.
  if (query == w.book.query) return;
  w.book.query = std::move(query);
  w.book.top = 0;
  fill_book_list(w);
}

// Filled and drained on the window's thread only.
static std::vector<std::pair<unsigned, int>> kept_scrolls;

void keep_book_scroll(unsigned code, int track) { kept_scrolls.emplace_back(code, track); }

void on_book_scroll(MainWindow& w, unsigned code, int track) {
  // Emptied before the page check, so requests kept for a page that has been left are dropped and
  // not replayed later.
  std::vector<std::pair<unsigned, int>> requests = std::exchange(kept_scrolls, {});
  requests.emplace_back(code, track);
  if (w.page != kAddressBook) return;
  // Each request is worked out from the top the one before it left, which is why their order
  // counts.
  for (const auto& [c, t] : requests) set_top(w, ui::scroll_book(w.book, c, t));
}

bool handle_book_navigation(MainWindow& w, const MSG& msg) {
  if (w.page == kAddressBook) {
    if (msg.message == WM_MOUSEWHEEL) {
      set_top(w, ui::wheel_book(w.book, GET_WHEEL_DELTA_WPARAM(msg.wParam)));
      return true;
    }
    if (msg.message != WM_KEYDOWN || msg.hwnd == w.hwnd) return false;
    const std::optional<std::size_t> row = label_row(w, msg.hwnd);
    const bool on_search = msg.hwnd == control(w, kSearchBox);
    switch (msg.wParam) {
      case VK_PRIOR:
      case VK_NEXT:
        set_top(w, ui::page_book(w.book, msg.wParam == VK_NEXT));
        return true;
      case VK_RETURN: {
        if (!row && !on_search) return false;
        // Card slots come first in slots and the book rows follow, so row 1 is at kCardSlots + 1.
        const std::optional<std::size_t>& slot = w.book.slots[ui::kCardSlots + (row ? *row : 0)];
        // Enter acts like the connect button, but only on the row that is already selected. On
        // another row or in the search box the key is taken without effect.
        if (row && slot && w.book.selection == w.book.contacts[*slot].address) {
          try {
            handle_book_command(w, 263);
          } catch (const Error& e) {
            set_status(w, e.message());
          }
        }
        return true;
      }
      case VK_UP:
      case VK_DOWN:
        if (!row && !on_search) return false;
        arrow(w, row, msg.wParam == VK_UP);
        return true;
      default:
        return false;
    }
  }
  if (w.page == kOperatorHome) {
    if (msg.message == WM_MOUSEHWHEEL) {
      if (const std::optional<bool> forward = ui::horizontal_wheel(w.book, GET_WHEEL_DELTA_WPARAM(msg.wParam))) {
        step_favourite_cards(w, *forward ? 233 : 232);
      }
      return true;
    }
    // Left and Right step the cards only while a card control has the focus; in an edit field they
    // still move the caret.
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_LEFT || msg.wParam == VK_RIGHT) &&
        is_card_control(GetDlgCtrlID(msg.hwnd)) && GetParent(msg.hwnd) == w.hwnd) {
      step_favourite_cards(w, msg.wParam == VK_RIGHT ? 233 : 232);
      return true;
    }
  }
  return false;
}

// Pages not named here, such as the edit page, keep what they show, including text being typed.
void on_profile_changed(MainWindow& w) {
  if (w.page == kOperatorHome) refresh_favourite_cards(w);
  else if (w.page == kAddressBook) reload_book(w);
  else if (w.page == kHistoryPage) fill_history_list(w);
}

}  // namespace qb::window
