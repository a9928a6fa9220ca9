/*
 * Implements the clipboard access and the foreground checks with Win32 calls. A read opens the
 * clipboard, looks at its formats and owner, copies the text out and closes it again. The
 * foreground checks compare process ids and, when Explorer is in front, pass a snapshot of the
 * window order to own_viewer_on_top.
 */
#include <windows.h>

#include "base/wide_string.h"
#include "clipboard/text_clipboard.h"
#include "ui/native/control_text_win.h"

namespace qb::clipboard {
namespace {

// A window carrying this property does not count as an own input window, even though it belongs to
// this process.
constexpr wchar_t kLocalInputProperty[] = L"Quillbeam.LocalInput";

// `units` includes the terminator, so 48 yields at most 47 characters. A null window or a failed
// call yields an empty string.
std::string class_of(HWND window, int units) {
  std::wstring name(static_cast<std::size_t>(units), L'\0');
  const int length = window == nullptr ? 0 : GetClassNameW(window, name.data(), units);
  name.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return narrow(name);
}

// Text owned by one of this program's windows is a received text or one the window copied.
bool owned_by_this_program() {
  const std::string owner = class_of(GetClipboardOwner(), 48);
  return owner == kMainWindowClass || owner == kInstalledHostWindowClass;
}

// Needs the clipboard open. The memory stays the clipboard's, so it is unlocked but never freed,
// and the text is copied out before the unlock.
std::optional<std::string> read_unicode_text() {
  HANDLE memory = GetClipboardData(CF_UNICODETEXT);
  if (memory == nullptr) return std::nullopt;
  const SIZE_T size = GlobalSize(memory);
  const void* data = GlobalLock(memory);
  if (data == nullptr) return std::nullopt;
  std::optional<std::string> text = text_from_clipboard_memory(data, size);
  GlobalUnlock(memory);
  return text;
}

// `force` lifts only the owner check; a file list still yields no text. A clipboard that could not
// be opened is reported by the false, apart from one that held no text.
ClipboardRead read_text(void* window, bool force) {
  if (!OpenClipboard(static_cast<HWND>(window))) return ClipboardRead{false, std::nullopt};
  ClipboardRead read;
  // A file list is the file clipboard's business.
  if (!IsClipboardFormatAvailable(CF_HDROP) && (force || !owned_by_this_program())) read.text = read_unicode_text();
  CloseClipboard();
  return read;
}

void write_text(void* window, const std::string& text) { ui::copy_text_to_clipboard(static_cast<HWND>(window), text); }

}  // namespace

SystemClipboard system_clipboard() {
  return SystemClipboard{
      .sequence_number = [] { return static_cast<std::uint32_t>(GetClipboardSequenceNumber()); },
      .read_text = read_text,
      .write_text = write_text,
      .retry_pause = [] { return sleep_for(std::chrono::milliseconds(8)); },
      .foreground_is_own_input_window = clipboard::foreground_is_own_input_window,
  };
}

bool foreground_is_own_input_window() {
  HWND front = GetForegroundWindow();
  if (front == nullptr) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(front, &process);
  return process == GetCurrentProcessId() && GetPropW(front, kLocalInputProperty) == nullptr;
}

bool viewer_is_active_context(const std::function<bool()>& explorer_in_front) {
  if (foreground_is_own_input_window()) return true;
  if (!explorer_in_front()) return false;
  std::vector<TopWindow> z_order;
  // Walks from the topmost window down, so the vector is ordered front to back.
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    TopWindow top;
    top.visible = IsWindowVisible(w) != FALSE;
    // Hidden windows keep their place in the list, but their class, title and process are not
    // queried.
    if (!top.visible) {
      z_order.push_back(std::move(top));
      continue;
    }
    top.class_name = class_of(w, 96);
    wchar_t title[128] = {};
    const int length = GetWindowTextW(w, title, 128);
    top.title = narrow(std::wstring_view(title, length > 0 ? static_cast<std::size_t>(length) : 0));
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    top.own_process = process == GetCurrentProcessId();
    z_order.push_back(std::move(top));
  }
  return own_viewer_on_top(z_order);
}

}  // namespace qb::clipboard
