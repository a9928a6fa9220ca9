// The viewer window's child controls in the main-window case: the tool strip's owner-drawn
// buttons and the side panel's controls, created once per stream, placed from the layout
// arithmetic and destroyed with the stream.
#pragma once

#include <windows.h>

#include "viewer/side_panel_layout.h"

namespace qb::viewer {

// Creates the 16 panel controls, then the 17 strip buttons, all hidden at size 0. Throws Error
// "도구 패널을 만들 수 없습니다." or "상담 도구를 만들 수 없습니다."; what was made is destroyed first.
void create_viewer_controls(HWND viewer);
// Moves, shows and hides the controls as `layout` places them, touching only what changed.
void apply_control_layout(HWND viewer, const SidePanelLayout& layout);
// Destroys every strip and panel control.
void destroy_viewer_controls(HWND viewer);
// Draws an owner-drawn strip or panel button.
void draw_viewer_button(const DRAWITEMSTRUCT& item);

}  // namespace qb::viewer
