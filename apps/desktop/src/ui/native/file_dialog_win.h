// The system's file dialogs for choosing one file to open or to save.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qb::ui {

// Shows the open dialog (`save` false: the file must exist) or the save dialog (`save` true: the
// user confirms replacing an existing file) owned by `owner` (may be null), with `title` and
// `proposed_name` filled in as the file name (may be empty). Returns the chosen path, or nothing
// when the user cancels or the dialog fails. The process's current directory stays as it was.
std::optional<std::string> pick_file(HWND owner, bool save, std::string_view title,
                                     std::string_view proposed_name);

}  // namespace qb::ui
