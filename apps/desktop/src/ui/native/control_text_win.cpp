/*
 * Moves text between the program's UTF-8 strings and Windows' UTF-16 controls and clipboard.
 * to_wide_nul prepares what goes out, and get_control_text converts what comes in. The setters
 * first compare with the control's present state, which makes repeated refreshes cheap.
 */
#include "ui/native/control_text_win.h"

#include <cstring>

#include "base/error.h"
#include "base/secret.h"
#include "base/wide_string.h"

namespace qb::ui {
namespace {

// Ties CloseClipboard to scope, so the throws in copy_text_to_clipboard cannot leave the clipboard
// open. It closes only what it managed to open.
class ClipboardOpen {
 public:
  explicit ClipboardOpen(HWND owner) : open_(OpenClipboard(owner) != FALSE) {}
  ~ClipboardOpen() {
    if (open_) CloseClipboard();
  }
  ClipboardOpen(const ClipboardOpen&) = delete;
  ClipboardOpen& operator=(const ClipboardOpen&) = delete;
  explicit operator bool() const { return open_; }

 private:
  bool open_;
};

}  // namespace

std::vector<wchar_t> to_wide_nul(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  std::vector<wchar_t> wide(units.begin(), units.end());
  wide.push_back(L'\0');
  return wide;
}

std::string get_control_text(HWND control) {
  const int length = GetWindowTextLengthW(control);
  // Zero stands for an empty text as well as a failed call; both give an empty string.
  if (length <= 0) return {};
  // Zeroed when freed: the control may be a password field.
  SecretBuffer<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  // The size passed includes the terminator, while the returned count excludes it. The conversion
  // uses the count, as the text may have become shorter since its length was asked.
  const int copied = GetWindowTextW(control, buffer.data(), length + 1);
  if (copied <= 0) return {};
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::size_t>(copied)));
}

void set_control_text(HWND parent, int control_id, std::string_view text) {
  HWND control = GetDlgItem(parent, control_id);
  if (control == nullptr || get_control_text(control) == text) return;
  SetWindowTextW(control, to_wide_nul(text).data());
  InvalidateRect(control, nullptr, TRUE);
}

void enable_control(HWND parent, int control_id, bool enabled) {
  HWND control = GetDlgItem(parent, control_id);
  if (control == nullptr || (IsWindowEnabled(control) != FALSE) == enabled) return;
  EnableWindow(control, enabled ? TRUE : FALSE);
  InvalidateRect(control, nullptr, TRUE);
}

void copy_text_to_clipboard(HWND owner, std::string_view text) {
  // Converted before the clipboard is opened, so invalid UTF-8 throws while the old contents are
  // still in place.
  const std::vector<wchar_t> wide = to_wide_nul(text);
  ClipboardOpen clipboard(owner);
  if (!clipboard) throw Error("클립보드를 열 수 없습니다.");
  // Counts the terminator, which CF_UNICODETEXT requires: "ab" is 3 units, hence 6 bytes.
  const std::size_t bytes = wide.size() * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) throw Error("클립보드 메모리가 부족합니다.");
  void* target = GlobalLock(memory);
  if (target == nullptr) {
    GlobalFree(memory);
    throw Error("클립보드 메모리를 열 수 없습니다.");
  }
  std::memcpy(target, wide.data(), bytes);
  GlobalUnlock(memory);
  // EmptyClipboard must come first: it makes the opening window the owner and drops the old
  // contents.
  if (!EmptyClipboard() || SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    // The clipboard owns the memory only once SetClipboardData succeeded.
    GlobalFree(memory);
    throw Error("복사할 수 없습니다.");
  }
}

}  // namespace qb::ui
