// What the history page lists: one row per session, or every event of one session, newest first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "profile/history.h"

namespace qb::window {

struct HistoryList {
  std::vector<profile::History> rows;  // newest first
  std::optional<std::size_t> selected;
};

// The rows of the history file `file` (oldest first) that the page shows: with `detail` off the
// first entry of each (server, address, session), with it on the entries of `remembered`'s
// session, each with that session's first note. The selection is the row that matches
// `remembered` (in session, address and server; in detail mode also in time and event), else the
// first.
HistoryList history_list(const std::vector<profile::History>& file, bool detail,
                         const std::optional<profile::History>& remembered);

// The line under the list (198) for the selected row, or the hint without one.
std::string history_detail_line(const profile::History* selected, bool has_rows);

}  // namespace qb::window
