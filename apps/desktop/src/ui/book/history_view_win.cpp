/*
 * Rebuilds the list from scratch on each call: it clears the items, reads the address book for
 * display names, inserts four column texts per row, then restores a selection. Redrawing is off
 * meanwhile, and the final invalidation paints the result.
 */
#include "ui/book/history_view_win.h"

#include <commctrl.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/wide_string.h"
#include "ui/book/contact_edit.h"

namespace qb::ui {

void fill_history_list_view(HWND list, const std::vector<profile::History>& rows, std::size_t selected) {
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  std::vector<profile::Contact> contacts;
  try {
    contacts = profile::load_contacts();
  } catch (const Error&) {
    // The list still shows the sessions, named as their PCs reported themselves.
  }
  const auto texts = history_list_texts(rows, contacts);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (int column = 0; column < 4; ++column) {
      std::wstring wide = widen(texts[i][static_cast<std::size_t>(column)], false);
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.iSubItem = column;
      item.pszText = wide.data();
      // Column 0 creates the row and the other columns fill subitems of that row, so column 0 has
      // to come first.
      if (column == 0) {
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      } else {
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
      }
    }
  }
  if (!rows.empty()) {
    // A stale selection falls back to the last row: selected 7 with 3 rows gives min(7, 2) = 2.
    // The emptiness test keeps size() - 1 from wrapping.
    const int k = static_cast<int>(std::min(selected, rows.size() - 1));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, k, reinterpret_cast<LPARAM>(&state));
    SendMessageW(list, LVM_ENSUREVISIBLE, k, FALSE);
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

}  // namespace qb::ui
