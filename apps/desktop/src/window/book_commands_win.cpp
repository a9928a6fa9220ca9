/*
 * Carries out what a click asks for one contact, from a favourite card, a book row or the buttons
 * beside the list, and runs the contact edit page. handle_book_command settles the ids with a
 * fixed meaning first and decodes the rest into a slot and a digit; both ways end in act_on with a
 * copied contact. The edit and history openers note in w.book the clicked control and the page,
 * and close_contact_detail goes back by that note. Each profile write here is followed by a
 * broadcast to the windows.
 */
#include "window/book_win.h"

#include <commctrl.h>

#include <algorithm>

#include "base/wide_string.h"
#include "profile/contacts.h"
#include "ui/book/address_book.h"
#include "ui/book/contact_edit.h"
#include "ui/book/history_view_win.h"
#include "ui/native/control_text_win.h"
#include "ui/native/profile_changed_win.h"

namespace qb::window {
namespace {

using profile::Contact;

void toggle_favourite(MainWindow& w, const Contact& contact) {
  profile::update_contact_favorite(contact.server, contact.address, false);
  ui::broadcast_profile_changed(w.hwnd);
  // refresh_favourite_cards reads the contacts itself, so the explicit reload below serves the
  // book page alone.
  if (w.page == kOperatorHome) {
    refresh_favourite_cards(w);
    return;
  }
  ui::reload_book_contacts(w.book, origin_text(w.server));
  fill_book_list(w);
}

// The target field takes the contact's address, as if the operator had typed it.
void fill_connect_fields(MainWindow& w, const Contact& contact) {
  set_text(w, 122, contact.address);
  set_text(w, 156, "");
  update_saved_password_hint(w, true);
}

// A card on the home page connects at once. On the book page 263 connects, 264 only prepares the
// home page, and a row such as 323 lies above 264 and is merely selected.
void connect_or_select(MainWindow& w, const Contact& contact, std::uint32_t id) {
  if (w.page == kOperatorHome && id != 263 && id != 264) {
    w.return_to_book = false;
    set_text(w, 156, "");
    set_text(w, 122, contact.address);
    update_saved_password_hint(w, true);
    start_session(w, false);
    return;
  }
  if (id > 264) {
    // A click on a row selects it; Enter on the selected row connects.
    w.book.selection = contact.address;
    fill_book_list(w);
    return;
  }
  show_page(w, kOperatorHome);
  fill_connect_fields(w, contact);
  if (id == 263) {
    start_session(w, false);
    // Set only when start_session left a session behind; a start that ended without one must not
    // lead back to the book.
    w.return_to_book = w.session.has_value();
    return;
  }
  SetFocus(control(w, 156));
  set_status(w, ui::display_name(contact) + " 선택");
}

void open_contact_edit(MainWindow& w, const Contact& contact, std::uint32_t id) {
  w.book.opener = id;
  // Noted while w.page still names the page of the click; close_contact_detail chooses its
  // destination by it.
  w.book.detail_from_home = w.page == kOperatorHome;
  show_page(w, kContactEditPage);
  set_text(w, 240, ui::contact_edit_line(contact));
  set_text(w, 182, contact.alias);
  set_text(w, 183, contact.memo);
  // Needed before the next call, which compares the two edit fields with this contact.
  w.book.detail = contact;
  update_detail_save_button(w);
}

void open_contact_history(MainWindow& w, const Contact& contact, std::uint32_t id) {
  w.book.opener = id;
  w.book.detail_from_home = w.page == kOperatorHome;
  // Only the history is taken from the fresh state, so the opener and page mark set just above
  // survive.
  if (w.page == kOperatorHome) w.book.history = ui::build_book_state(origin_text(w.server)).history;
  w.history_detail = false;
  const auto sessions = w.book.history.find(contact.address);
  w.history_rows = sessions == w.book.history.end() ? std::vector<profile::History>{} : sessions->second;
  show_page(w, kHistoryPage);
  set_text(w, 191, ui::contact_history_heading(contact, w.history_rows.size()));
  ui::fill_history_list_view(control(w, 186), w.history_rows, 0);
  update_history_detail(w);
  if (w.history_rows.empty()) set_text(w, 198, "이 PC의 저장된 접속 이력이 없습니다.");
  // A set detail makes 187 on the history page return through close_contact_detail instead of
  // going to the home page.
  w.book.detail = contact;
}

void act_on(MainWindow& w, const Contact& contact, std::uint32_t id, unsigned digit) {
  switch (digit) {
    case 2: toggle_favourite(w, contact); return;
    case 3: connect_or_select(w, contact, id); return;
    case 4: open_contact_edit(w, contact, id); return;
    case 5: open_contact_history(w, contact, id); return;
    default: return;
  }
}

}  // namespace

void handle_book_command(MainWindow& w, std::uint32_t id) {
  ui::BookState& book = w.book;
  switch (id) {
    case 160:
      open_address_book(w, true, std::nullopt);
      return;
    case 164:
      // Back undoes the search first, then the switch, then leaves the page.
      if (!book.query.empty()) {
        set_text(w, 181, "");
        book.query.clear();
        book.top = 0;
        fill_book_list(w);
      } else if (book.favourites_only) {
        book.favourites_only = false;
        book.top = 0;
        fill_book_list(w);
      } else {
        show_page(w, w.home_page);
      }
      return;
    case 231:
      book.favourites_only = !book.favourites_only;
      // The switch can shorten the list, and an old top could then lie past its end.
      book.top = 0;
      fill_book_list(w);
      return;
    case 232:
    case 233:
      step_favourite_cards(w, id);
      return;
    case 263:
    case 264:
    case 265:
    case 266: {
      // These buttons work on the selected address, not on a row, so they still work when the
      // selected row is scrolled out of view. An address no longer among the contacts ends the
      // click.
      if (w.page != kAddressBook || !book.selection) return;
      const auto selected = std::find_if(book.contacts.begin(), book.contacts.end(),
                                         [&](const Contact& c) { return c.address == *book.selection; });
      if (selected == book.contacts.end()) return;
      const Contact contact = *selected;
      act_on(w, contact, id, id == 265 ? 4 : id == 266 ? 5 : 3);
      return;
    }
    default:
      break;
  }
  const std::optional<ui::SlotCommand> command = ui::slot_command(id);
  if (!command || !book.slots[command->slot]) return;
  const std::size_t position = *book.slots[command->slot];
  if (position >= book.contacts.size()) return;
  // A copy: the action may replace the list it came from.
  const Contact contact = book.contacts[position];
  act_on(w, contact, id, command->digit);
}

void save_contact_alias_memo(MainWindow& w, std::uint32_t id) {
  if (!w.book.detail) return;
  // A copy, since MessageBoxW runs its own message loop and w.book.detail may change while the
  // question is open.
  const Contact detail = *w.book.detail;
  if (id == 162) {
    const std::wstring text = widen(ui::removal_question(detail), false);
    if (MessageBoxW(w.hwnd, text.c_str(), L"목록에서 삭제", MB_YESNO | MB_DEFBUTTON2) != IDYES) return;
    profile::update_contact_favorite(detail.server, detail.address, true);
    // Otherwise the home page could go on offering a reconnect to the removed contact.
    if (w.last_target && ui::contact_is_target(detail, *w.last_target)) w.last_target.reset();
    close_contact_detail(w);
    ui::broadcast_profile_changed(w.hwnd);
    return;
  }
  if (id == 184) {
    const std::string alias = ui::trim_and_cut(ui::get_control_text(control(w, 182)), ui::kAliasLimit);
    const std::string memo = ui::trim_and_cut(ui::get_control_text(control(w, 183)), ui::kMemoLimit);
    profile::set_contact_alias_memo(detail.server, detail.address, alias, memo);
    close_contact_detail(w);
    ui::broadcast_profile_changed(w.hwnd);
    set_status(w, "별칭과 PC 메모를 저장했습니다.");
    return;
  }
  // Leaves without saving; what was typed is dropped.
  close_contact_detail(w);
}

void update_detail_save_button(MainWindow& w) {
  const bool changed = w.book.detail && ui::alias_memo_changed(*w.book.detail, ui::get_control_text(control(w, 182)),
                                                               ui::get_control_text(control(w, 183)));
  ui::enable_control(w.hwnd, 184, changed);
}

void close_contact_detail(MainWindow& w) {
  // Runs while the edit or history page is still shown, so its own refill does nothing and the
  // book page is filled after show_page. An Error here leaves page and detail as they were.
  reload_book(w);
  const bool had_detail = w.book.detail.has_value();
  w.book.detail.reset();
  if (w.book.detail_from_home) {
    show_page(w, kOperatorHome);
  } else {
    show_page(w, kAddressBook);
    fill_book_list(w);
  }
  const HWND opener = control(w, w.book.opener);
  // The opener may be hidden by now, for example the row of a removed contact.
  if (had_detail && opener != nullptr && IsWindowVisible(opener)) SetFocus(opener);
}

}  // namespace qb::window
