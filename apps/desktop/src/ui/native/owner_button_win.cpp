/*
 * Paints a button in layers: sidebar background, rounded rectangle, optional TURN badge, icon,
 * caption, focus mark. draw_owner_button gathers the state from the control and its parent, and
 * button_colours turns it into colours. One text rectangle runs through the later steps, each
 * trimming it for the next, so their order fixes the layout. Lengths are written for 96 DPI and
 * scaled through the local helper s.
 */
#include "ui/native/owner_button_win.h"

#include <string>

#include "base/dpi_scale.h"
#include "ui/native/button_style.h"
#include "ui/native/control_text_win.h"
#include "ui/native/gdi_object_win.h"

namespace qb::ui {
namespace {

// COLORREF keeps red in the low byte, the reverse of 0xRRGGBB: 0x192F56 becomes 0x562F19.
constexpr COLORREF colour_ref(std::uint32_t rrggbb) {
  return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

constexpr std::uint32_t kSidebarBack = 0x192F56;
constexpr std::uint32_t kBadgeFill = 0x114D64;
constexpr std::uint32_t kBadgeBorder = 0x4497A6;
constexpr std::uint32_t kBadgeMark = 0x77F1D9;

constexpr char kRelayedDiagnostics[] = "연결 진단 · TURN 중계 중";
constexpr char kDiagnostics[] = "연결 진단";

// A pen or brush selected into a DC for one drawing step, deselected before it is deleted.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
  // The destructor body runs before the members are destroyed, so the old object is back in the DC
  // by the time object_ deletes the pen or brush.
  ~Selected() { SelectObject(dc_, previous_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  GdiObject object_;
  HGDIOBJ previous_;
};

void rounded_rectangle(HDC dc, const RECT& rect, std::uint32_t border, std::uint32_t fill, int corner) {
  Selected pen(dc, CreatePen(PS_SOLID, 1, colour_ref(border)));
  Selected brush(dc, CreateSolidBrush(colour_ref(fill)));
  RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
}

// A null font leaves the DC's current font in use. The rectangle is a copy, so the caller's stays
// unchanged whatever DrawTextW does to it.
void draw_text(HDC dc, const std::wstring& text, RECT rect, HFONT font, std::uint32_t colour, UINT format) {
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, colour_ref(colour));
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  if (previous != nullptr) SelectObject(dc, previous);
}

// Drops the terminator that to_wide_nul appends, since draw_text passes the string's size as the
// character count.
std::wstring wide(const std::string& text) {
  const std::vector<wchar_t> units = to_wide_nul(text);
  return std::wstring(units.data(), units.size() - 1);
}

}  // namespace

void draw_glyph(HDC dc, const RECT& rect, std::uint32_t dpi, HFONT font) {
  const int saved = SaveDC(dc);
  const auto s = [dpi](int length) { return scale_length(length, dpi); };
  rounded_rectangle(dc, rect, kBadgeBorder, kBadgeFill, s(12));
  const POINT mark[3] = {{rect.left + s(7), rect.top + s(14)},
                         {rect.left + s(13), rect.top + s(8)},
                         {rect.left + s(19), rect.top + s(14)}};
  {
    Selected pen(dc, CreatePen(PS_SOLID, 1, colour_ref(kBadgeMark)));
    Selected brush(dc, CreateSolidBrush(colour_ref(kBadgeMark)));
    Polyline(dc, mark, 3);
    const int radius = s(2);
    // Ellipse leaves out the right and bottom edges, hence the + 1: radius 2 covers p - 2 to p +
    // 2, five pixels centred on the point.
    for (const POINT& p : mark) Ellipse(dc, p.x - radius, p.y - radius, p.x + radius + 1, p.y + radius + 1);
  }
  const RECT text{rect.left + s(22), rect.top, rect.right - s(3), rect.bottom};
  draw_text(dc, L"TURN", text, font, 0xFFFFFF, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RestoreDC(dc, saved);
}

void draw_owner_button(const DRAWITEMSTRUCT& item, HWND dpi_window) {
  HDC dc = item.hDC;
  const int id = static_cast<int>(item.CtlID);
  const std::uint32_t dpi = GetDpiForWindow(dpi_window);
  const auto s = [dpi](int length) { return scale_length(length, dpi); };
  const LONG_PTR user_data = GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA);
  std::string caption = get_control_text(item.hwndItem);
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));

  const SidebarButton* sidebar = find_sidebar_button(id);
  ButtonState state;
  state.enabled = IsWindowEnabled(item.hwndItem) != FALSE;
  state.pressed = (item.itemState & ODS_SELECTED) != 0;
  if (sidebar != nullptr) {
    state.page = GetWindowLongPtrW(GetParent(item.hwndItem), GWLP_USERDATA);
    // The rounded rectangle does not reach the corners of the item, so the sidebar colour has to
    // be laid down first.
    const GdiObject back(CreateSolidBrush(colour_ref(kSidebarBack)));
    FillRect(dc, &item.rcItem, static_cast<HBRUSH>(back.get()));
  } else {
    // For a content button the user data is a choice flag; for a sidebar button the same slot can
    // hold a font handle, so it must not be read as a mark.
    state.marked = user_data != 0;
  }
  const ButtonColours colours = button_colours(id, state, caption);
  rounded_rectangle(dc, item.rcItem, colours.border, colours.fill, s(12));

  RECT text = item.rcItem;
  // A sidebar icon button keeps the icon font in its user data.
  bool show_icon = sidebar != nullptr && sidebar->icon != 0 && user_data != 0;
  bool show_caption = true;
  // The exact caption switches the badge on. The badge then says TURN, so the caption is cut to
  // its first part and the icon gives way.
  if ((id == 188 || id == 1004) && caption == kRelayedDiagnostics) {
    caption = kDiagnostics;
    show_icon = false;
    // Two thirds of the DPI, rounded to nearest by the + 3: 96 gives 387 / 6 = 64 pixels and 144
    // gives 579 / 6 = 96.
    const int width = (4 * effective_dpi(dpi) + 3) / 6;
    const int middle = (item.rcItem.top + item.rcItem.bottom) / 2;
    RECT badge{0, middle - s(11), 0, middle + s(11)};
    // Below 130 scaled units the badge stands alone in the centre; otherwise it sits at the right
    // and the caption ends before it.
    if (item.rcItem.right - item.rcItem.left < s(130)) {
      show_caption = false;
      badge.left = (item.rcItem.left + item.rcItem.right - width) / 2;
    } else {
      badge.left = text.right - s(5) - width;
      // Both ids with a badge are left-aligned, so s(7) is taken off again below: 3 - 7 leaves a
      // gap of about 4 units before the badge.
      text.right = badge.left + s(3);
    }
    badge.right = badge.left + width;
    draw_glyph(dc, badge, dpi, font);
  }

  UINT format = DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
  if (is_left_aligned(id)) {
    text.left += s(11);
    if (show_icon) {
      // show_icon implies that sidebar is not null and that user_data holds a font.
      draw_text(dc, std::wstring(1, static_cast<wchar_t>(sidebar->icon)), text, reinterpret_cast<HFONT>(user_data),
                colours.text, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
      text.left += s(24);
    }
    text.right -= s(7);
  } else {
    format |= DT_CENTER;
  }
  if (show_caption) draw_text(dc, wide(caption), text, font, colours.text, format);

  if ((item.itemState & ODS_FOCUS) != 0) {
    // Uses the trimmed rectangle, so on a left-aligned button the focus mark surrounds the caption
    // area and not the icon.
    InflateRect(&text, -s(4), -s(4));
    DrawFocusRect(dc, &text);
  }
}

}  // namespace qb::ui
