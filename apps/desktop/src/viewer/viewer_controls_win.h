// The viewer window's child controls in the main-window case: the tool strip's owner-drawn
// buttons and the side panel's controls, created once per stream, placed from the layout
// arithmetic and destroyed with the stream.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "ui/native/fonts_win.h"
#include "viewer/side_panel_layout.h"

namespace qb::viewer {

// Creates the 16 panel controls, then the 17 strip buttons, all hidden at size 0. Throws Error
// "도구 패널을 만들 수 없습니다." or "상담 도구를 만들 수 없습니다."; what was made is destroyed first.
void create_viewer_controls(HWND viewer);
// Moves, shows and hides the controls as `layout` places them, touching only what changed.
void apply_control_layout(HWND viewer, const SidePanelLayout& layout);
// Destroys every strip and panel control.
void destroy_viewer_controls(HWND viewer);
// Sets a control's text or enabled state when it differs.
void set_control_text(HWND viewer, std::uint16_t id, std::string_view text);
void set_control_enabled(HWND viewer, std::uint16_t id, bool enabled);
// Gives every strip and panel control its font of `fonts`, made for the viewer window's DPI.
void apply_viewer_fonts(HWND viewer, const ui::FontSet& fonts);

}  // namespace qb::viewer
