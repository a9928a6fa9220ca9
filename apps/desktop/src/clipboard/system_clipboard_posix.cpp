#include "base/error.h"
#include "clipboard/text_clipboard.h"

namespace qb::clipboard {

// The native build runs without a desktop: there is no clipboard to read, none to write and no
// window of this program in front.
SystemClipboard system_clipboard() {
  return SystemClipboard{
      .sequence_number = [] { return std::uint32_t{0}; },
      .read_text = [](void*, bool) { return ClipboardRead{}; },
      .write_text = [](void*, const std::string&) { throw Error("클립보드를 열 수 없습니다."); },
      .retry_pause = []() -> Task<> { co_return; },
      .foreground_is_own_input_window = clipboard::foreground_is_own_input_window,
  };
}

bool foreground_is_own_input_window() { return false; }

bool viewer_is_active_context(const std::function<bool()>&) { return false; }

}  // namespace qb::clipboard
