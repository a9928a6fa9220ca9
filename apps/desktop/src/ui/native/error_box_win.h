// The modal error box for failures that have no window to show them in.
#pragma once

#include <string>

namespace qb::ui {

// A modal error box without owner, caption "Quillbeam"; returns when it is closed.
void show_error_box(const std::string& text);

}  // namespace qb::ui
