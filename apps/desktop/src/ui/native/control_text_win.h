// Control texts and the clipboard copy of a text: UTF-8 in the program, UTF-16 at the Windows call.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace qb::ui {

// `text` as UTF-16 units followed by exactly one zero (an empty text gives the zero alone).
// Invalid UTF-8 fails with Error("텍스트를 변환할 수 없습니다.").
std::vector<wchar_t> to_wide_nul(std::string_view text);

// The control's text as UTF-8, unpaired surrogates becoming U+FFFD; empty when it cannot be read.
std::string get_control_text(HWND control);

// Sets the text of the child `control_id` of `parent` and repaints it, only when the text differs,
// so a refresh that changes nothing neither flickers nor repaints.
void set_control_text(HWND parent, int control_id, std::string_view text);

// Enables or disables the child `control_id` of `parent` and repaints it, only on a change.
void enable_control(HWND parent, int control_id, bool enabled);

// Puts `text` on the clipboard as CF_UNICODETEXT, owned by `owner`; fails with
// "클립보드를 열 수 없습니다.", "클립보드 메모리가 부족합니다.", "클립보드 메모리를 열 수 없습니다." or
// "복사할 수 없습니다.". The clipboard is closed again on every path.
void copy_text_to_clipboard(HWND owner, std::string_view text);

}  // namespace qb::ui
