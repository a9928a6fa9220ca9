// The painting of the owner-drawn buttons of the main window and of the viewer's tool panel.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qb::ui {

// Paints one owner-drawn button from its WM_DRAWITEM record at the DPI of `dpi_window`: a rounded
// rectangle in the colours of the button's role (sidebar, primary, danger, link, secondary, mode,
// selected row, favourite star, disabled), the sidebar icon, the caption and the focus mark. A
// sidebar button shows the current style while its page (the parent's GWLP_USERDATA) is shown.
void draw_owner_button(const DRAWITEMSTRUCT& item, HWND dpi_window);

// The TURN badge in `rect`: a rounded rectangle, a small three-point network mark and "TURN" in
// white in `font`. The device context is left as it was.
void draw_glyph(HDC dc, const RECT& rect, std::uint32_t dpi, HFONT font);

}  // namespace qb::ui
