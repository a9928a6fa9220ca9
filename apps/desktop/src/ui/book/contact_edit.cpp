/*
 * Normalises and compares what was typed into the contact edit fields and composes the edit,
 * removal and history texts from stored contacts and sessions, keeping no state of its own.
 */
#include "ui/book/contact_edit.h"

#include <map>
#include <utility>

#include "base/white_space.h"
#include "base/wide_string.h"
#include "ui/book/address_book.h"

namespace qb::ui {

// Trimming comes first, so leading blanks do not use up the limit. The cut works on code points
// and cannot split a UTF-8 sequence, but may leave a blank at the end: "ab cd" with limit 3 gives
// "ab ".
std::string trim_and_cut(std::string_view typed, std::size_t limit) {
  std::u32string chars = utf8_to_utf32(trim_white_space(typed));
  if (chars.size() > limit) chars.resize(limit);
  return utf32_to_utf8(chars);
}

bool alias_memo_changed(const profile::Contact& stored, std::string_view alias, std::string_view memo) {
  return trim_white_space(alias) != stored.alias || trim_white_space(memo) != stored.memo;
}

std::string contact_edit_line(const profile::Contact& contact) { return contact.name + "   ·   " + contact.address; }

std::string removal_question(const profile::Contact& contact) {
  return display_name(contact) + "을(를) 최근 접속과 즐겨찾기에서 삭제할까요?";
}

std::string contact_history_heading(const profile::Contact& contact, std::size_t rows) {
  return display_name(contact) + " · 접속 이력 " + std::to_string(rows) + "건";
}

bool contact_is_target(const profile::Contact& contact, const profile::SessionTarget& target) {
  return contact.server == target.server && contact.address == target.address;
}

std::vector<std::array<std::string, 4>> history_list_texts(const std::vector<profile::History>& rows,
                                                           const std::vector<profile::Contact>& contacts) {
  // Labels are built once per contact, so each history row needs just a lookup. The server is part
  // of the key because equal addresses on two servers are different PCs.
  std::map<std::pair<std::string, std::string>, std::string> labels;
  for (const profile::Contact& c : contacts) {
    labels.emplace(std::pair(c.server, c.address), profile::short_pc_id_suffix(c, contacts, 16));
  }
  std::vector<std::array<std::string, 4>> texts;
  texts.reserve(rows.size());
  for (const profile::History& h : rows) {
    const auto label = labels.find(std::pair(h.server, h.address));
    texts.push_back({h.time, label != labels.end() ? label->second : h.computer, h.agent, h.event});
  }
  return texts;
}

}  // namespace qb::ui
