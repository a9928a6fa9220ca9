// The address book in the main window: the operator home's favourite cards (page 2), the book
// page (page 3), the contact edit page (9) and one PC's history on page 5. The pure rules are in
// ui/book; this puts their views into the controls. Errors are thrown as Error; the caller shows
// them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "window/main_window_internal_win.h"

namespace qb::window {

// Scroll-bar requests of 238 reach the loop as this message (wParam the code, lParam the track
// position read while the thumb moved).
constexpr UINT kBookScrollMessage = WM_APP + 8;

// Refills page 3 from the state in memory; nothing on other pages.
void fill_book_list(MainWindow& w);
// Reads contacts and sessions again, keeps the selection visible and refills page 3.
void reload_book(MainWindow& w);
// A fresh book (only the card position stays) shown on page 3 with an empty search.
void open_address_book(MainWindow& w, bool favourites_only, std::optional<std::string> selection);
// Refills the favourite cards and the reconnect button; nothing on other pages than 2.
void refresh_favourite_cards(MainWindow& w);
// 232 or 233: the cards move back or forward; an error goes to the status line.
void step_favourite_cards(MainWindow& w, std::uint32_t id);

// The search box changed (EN_CHANGE of 181 on page 3).
void on_book_search_changed(MainWindow& w);
// The scroll bar's request (WM_APP+8 on page 3), after the requests kept by
// keep_book_scroll.
void on_book_scroll(MainWindow& w, unsigned code, int track);
// A WM_APP+8 that reached the window procedure: the scroll bar's own tracking loop took it from
// the queue while an arrow or the thumb was held. Kept for the next WM_APP+8 the loop handles
// (the release posts one), in order.
void keep_book_scroll(unsigned code, int track);
// Keys and wheels of pages 2 and 3 (before dialog navigation); true when the message is taken.
bool handle_book_navigation(MainWindow& w, const MSG& msg);
// Another window changed the profile (WM_APP+18): the shown page reads it again.
void on_profile_changed(MainWindow& w);

// The clicks of the cards and of the book page.
void handle_book_command(MainWindow& w, std::uint32_t id);
// The buttons of the edit page: 162 remove, 184 save, anything else back.
void save_contact_alias_memo(MainWindow& w, std::uint32_t id);
// 184 is enabled only while the edit fields differ from the stored contact.
void update_detail_save_button(MainWindow& w);
// Leaves the edit page or one PC's history for the page it was opened from.
void close_contact_detail(MainWindow& w);

}  // namespace qb::window
