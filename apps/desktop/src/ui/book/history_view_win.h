// The history list view (186): the rows of the operator's history page and of one PC's history.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

#include "profile/history.h"

namespace qb::ui {

// Replaces the items of `list` by `rows` (time, PC, agent, event; a PC of the address book by
// its row label) and selects, focuses and shows row min(selected, rows - 1). Without redrawing in
// between; an address book that cannot be read names every PC by its reported computer name.
void fill_history_list_view(HWND list, const std::vector<profile::History>& rows, std::size_t selected);

}  // namespace qb::ui
