// The contact edit page and the per-PC history: what is saved from the edit fields, when saving
// is offered, and the texts of the pages and of the removal question.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "profile/contacts.h"
#include "profile/history.h"

namespace qb::ui {

inline constexpr std::size_t kAliasLimit = 80;
inline constexpr std::size_t kMemoLimit = 512;

// `typed` without white space at both ends, cut to its first `limit` characters (scalar values).
std::string trim_and_cut(std::string_view typed, std::size_t limit);

// True while the edit fields, trimmed, differ from the stored alias or memo.
bool alias_memo_changed(const profile::Contact& stored, std::string_view alias, std::string_view memo);

// Line 240 of the edit page: name and address.
std::string contact_edit_line(const profile::Contact& contact);

// The removal question for `contact`.
std::string removal_question(const profile::Contact& contact);

// Heading 191 of the per-PC history page.
std::string contact_history_heading(const profile::Contact& contact, std::size_t rows);

// True when the contact is the PC of `target` (same server and address).
bool contact_is_target(const profile::Contact& contact, const profile::SessionTarget& target);

// The four column texts of each history row: time, the PC (the contact's row label at width 16
// when the address book knows it, else the reported computer name), agent and event.
std::vector<std::array<std::string, 4>> history_list_texts(const std::vector<profile::History>& rows,
                                                           const std::vector<profile::Contact>& contacts);

}  // namespace qb::ui
