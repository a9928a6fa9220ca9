/*
 * Picks the history entries the page lists and words the line beneath them. Both modes gather rows
 * in file order, oldest first, and one reversal then puts the newest on top, so the selected index
 * is worked out only after that.
 */
#include "window/history_rows.h"

#include <algorithm>

#include "base/ellipsize.h"

namespace qb::window {
namespace {

using profile::History;

bool same_session(const History& a, const History& b) {
  return a.session == b.session && a.address == b.address && a.server == b.server;
}

}  // namespace

HistoryList history_list(const std::vector<History>& file, bool detail, const std::optional<History>& remembered) {
  HistoryList list;
  if (!detail) {
    for (const History& entry : file) {
      // For entries A1, A2, B1 of sessions A and B this keeps A1 and B1, which the reversal turns
      // into B1, A1.
      const bool seen = std::any_of(list.rows.begin(), list.rows.end(),
                                    [&](const History& kept) { return same_session(kept, entry); });
      if (!seen) list.rows.push_back(entry);
    }
  } else if (remembered) {
    for (const History& entry : file) {
      if (same_session(entry, *remembered)) list.rows.push_back(entry);
    }
    // Must run before the reversal, while front() is still the session's oldest entry.
    for (History& entry : list.rows) entry.note = list.rows.front().note;
  }
  std::reverse(list.rows.begin(), list.rows.end());
  if (list.rows.empty()) return list;
  list.selected = 0;
  if (remembered) {
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
      const History& row = list.rows[i];
      // Detail rows share one session, so time and event tell them apart.
      if (same_session(row, *remembered) && (!detail || (row.time == remembered->time && row.event == remembered->event))) {
        list.selected = i;
        break;
      }
    }
  }
  return list;
}

std::string history_detail_line(const History* selected, bool has_rows) {
  if (selected == nullptr) {
    return has_rows ? "항목을 선택하면 PC ID와 서버 주소를 볼 수 있습니다." : "이 PC로 고객에게 연결하면 상담 이력이 표시됩니다.";
  }
  if (!selected->note.empty()) return selected->address + "   ·   " + ellipsize_middle(selected->note, 28);
  return "PC ID  " + selected->address + "     ·     " + selected->server;
}

}  // namespace qb::window
