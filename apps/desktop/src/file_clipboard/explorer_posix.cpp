// The native build has no Explorer, clipboard or foreground window: every probe answers "none".
#include "base/error.h"
#include "file_clipboard/explorer.h"

namespace qb::file_clipboard {

std::optional<WindowRef> foreground_explorer_state() { return std::nullopt; }
bool clipboard_owned_by_window_process(std::optional<WindowRef>) { return false; }
std::optional<PathList> read_clipboard_file_list(WindowRef) { return std::nullopt; }
PathList find_explorer_target_blocking(WindowRef, bool) { throw Error("탐색기 연결 실패"); }

}  // namespace qb::file_clipboard
