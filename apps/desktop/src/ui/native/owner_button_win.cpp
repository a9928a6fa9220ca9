#include "ui/native/owner_button_win.h"

#include <string>

#include "base/dpi_scale.h"
#include "ui/native/control_text_win.h"
#include "ui/native/gdi_object_win.h"

namespace qb::ui {
namespace {

// Colours written as #RRGGBB.
constexpr COLORREF rgb(std::uint32_t hex) { return RGB((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF); }

constexpr COLORREF kSidebar = rgb(0x192F56);
constexpr COLORREF kSidebarCurrent = rgb(0x305393);
constexpr COLORREF kWhite = rgb(0xFFFFFF);
constexpr COLORREF kSidebarDisabledText = rgb(0xA6C8FF);
constexpr COLORREF kAccent = rgb(0x2459C4);
constexpr COLORREF kAccentLight = rgb(0xE8F0FF);
constexpr COLORREF kQuiet = rgb(0x465978);
constexpr COLORREF kQuietFill = rgb(0xF3F6FB);
constexpr COLORREF kSecondaryBorder = rgb(0xCAD5E7);

constexpr COLORREF kBadgeFill = rgb(0x114D64);
constexpr COLORREF kBadgeBorder = rgb(0x4497A6);
constexpr COLORREF kBadgeMark = rgb(0x77F1D9);

constexpr char kRelayedDiagnosticsUtf8[] = "연결 진단 · TURN 중계 중";
constexpr char kDiagnostics[] = "연결 진단";

struct ButtonColours {
  COLORREF text;
  COLORREF border;
  COLORREF fill;
};

struct SidebarButton {
  int id;
  wchar_t icon;      // 0: none
  int page = -1;     // the page that marks it current
  int other_page = -1;
};

constexpr SidebarButton kSidebarButtons[] = {
    {100, 0},          {101, 0},          {106, 0xE8A7},     {116, 0},          {121, 0xE77B},
    {157, 0xE734, 3, 9}, {158, 0xE713, 4}, {185, 0xE81C, 5},  {188, 0xE9D9, 6},  {202, 0xE8AC},
    {228, 0},          {250, 0xE7F4, 0},  {251, 0xE7F6, 2, 8}, {252, 0},         {254, 0xE7F4, 1},
    {255, 0xE8B7, 7},  {272, 0xE70F, 10}, {1004, 0xE9D9},    {1008, 0},         {1010, 0xE7F4},
    {1011, 0xE91B},    {1012, 0xE962},    {1013, 0xE8B7},    {1016, 0},         {1025, 0},
    {1026, 0},         {1027, 0},         {1029, 0},         {1031, 0},         {1032, 0},
    {1033, 0},
};

const SidebarButton* find_sidebar_button(int id) {
  for (const SidebarButton& button : kSidebarButtons) {
    if (button.id == id) return &button;
  }
  return nullptr;
}

bool is_primary(int id) {
  switch (id) {
    case 120: case 123: case 136: case 168: case 184: case 194: case 226: case 263:
      return true;
    default:
      return false;
  }
}

// The address-book row buttons 323, 333, ... 363 and the favourite toggles 302, 312, ... 362.
bool is_book_row(int id) { return id >= 323 && id <= 363 && id % 10 == 3; }
bool is_favourite_toggle(int id) { return id >= 302 && id <= 362 && id % 10 == 2; }

ButtonColours content_colours(int id, bool enabled, bool pressed, bool marked, const std::string& caption) {
  if (id == 111 || id == 259) {
    return marked ? ButtonColours{kAccent, kAccent, kAccentLight} : ButtonColours{kQuiet, kQuietFill, kQuietFill};
  }
  if (marked && is_book_row(id)) return {kAccent, kAccent, kAccentLight};
  if (is_favourite_toggle(id) && caption == "★") return {rgb(0x9E6700), kSecondaryBorder, kWhite};
  if (!enabled) return {rgb(0x5E6D85), rgb(0xDFE6F0), rgb(0xEDF1F8)};
  if (id == 142 || id == 1014) return {rgb(0x973729), rgb(0xEFCEC8), rgb(0xFEEEEC)};
  if (is_primary(id)) {
    const COLORREF edge = pressed ? kSidebar : kAccent;
    return {kWhite, edge, edge};
  }
  if (id == 105) return {kQuiet, kQuietFill, kQuietFill};
  return {rgb(0x172B4D), pressed ? kAccent : kSecondaryBorder, pressed ? kAccentLight : kWhite};
}

// A pen or brush selected into a DC for one drawing step, deselected before it is deleted.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
  ~Selected() { SelectObject(dc_, previous_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  GdiObject object_;
  HGDIOBJ previous_;
};

void rounded_rectangle(HDC dc, const RECT& rect, COLORREF border, COLORREF fill, int corner) {
  Selected pen(dc, CreatePen(PS_SOLID, 1, border));
  Selected brush(dc, CreateSolidBrush(fill));
  RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
}

void draw_text(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF colour, UINT format) {
  const HGDIOBJ previous = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, colour);
  SetBkMode(dc, TRANSPARENT);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
  if (previous != nullptr) SelectObject(dc, previous);
}

std::wstring wide(const std::string& text) {
  std::vector<wchar_t> units = to_wide_nul(text);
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
    Selected pen(dc, CreatePen(PS_SOLID, 1, kBadgeMark));
    Selected brush(dc, CreateSolidBrush(kBadgeMark));
    Polyline(dc, mark, 3);
    const int radius = s(2);
    for (const POINT& p : mark) Ellipse(dc, p.x - radius, p.y - radius, p.x + radius + 1, p.y + radius + 1);
  }
  const RECT text{rect.left + s(22), rect.top, rect.right - s(3), rect.bottom};
  draw_text(dc, L"TURN", text, font, kWhite, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RestoreDC(dc, saved);
}

void draw_owner_button(const DRAWITEMSTRUCT& item, HWND dpi_window) {
  HDC dc = item.hDC;
  const int id = static_cast<int>(item.CtlID);
  const bool enabled = IsWindowEnabled(item.hwndItem) != FALSE;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const std::uint32_t dpi = GetDpiForWindow(dpi_window);
  const auto s = [dpi](int length) { return scale_length(length, dpi); };
  const LONG_PTR user_data = GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA);
  std::string caption = get_control_text(item.hwndItem);
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));

  const SidebarButton* sidebar = find_sidebar_button(id);
  ButtonColours colours{};
  if (sidebar != nullptr) {
    const LONG_PTR page = GetWindowLongPtrW(GetParent(item.hwndItem), GWLP_USERDATA);
    const bool current = pressed || (sidebar->page >= 0 && (page == sidebar->page || page == sidebar->other_page));
    const COLORREF back = current ? kSidebarCurrent : kSidebar;
    colours = {enabled ? kWhite : kSidebarDisabledText, back, back};
    const GdiObject brush(CreateSolidBrush(kSidebar));
    FillRect(dc, &item.rcItem, static_cast<HBRUSH>(brush.get()));
  } else {
    colours = content_colours(id, enabled, pressed, user_data != 0, caption);
  }
  rounded_rectangle(dc, item.rcItem, colours.border, colours.fill, s(12));

  RECT text = item.rcItem;
  bool show_icon = sidebar != nullptr && sidebar->icon != 0 && user_data != 0;
  bool show_text = true;
  if ((id == 188 || id == 1004) && caption == kRelayedDiagnosticsUtf8) {
    caption = kDiagnostics;
    show_icon = false;
    const int width = (4 * effective_dpi(dpi) + 3) / 6;
    const int half_height = s(11);
    const int middle = (item.rcItem.top + item.rcItem.bottom) / 2;
    RECT badge{0, middle - half_height, 0, middle + half_height};
    if (item.rcItem.right - item.rcItem.left < s(130)) {
      show_text = false;
      badge.left = (item.rcItem.left + item.rcItem.right - width) / 2;
    } else {
      badge.left = text.right - s(5) - width;
      text.right = badge.left + s(3);
    }
    badge.right = badge.left + width;
    draw_glyph(dc, badge, dpi, font);
  }

  UINT format = DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX;
  if (sidebar != nullptr || is_book_row(id)) {
    text.left += s(11);
    if (show_icon) {
      const HFONT icon_font = reinterpret_cast<HFONT>(user_data);
      draw_text(dc, std::wstring(1, sidebar->icon), text, icon_font, colours.text,
                DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
      text.left += s(24);
    }
    text.right -= s(7);
  } else {
    format |= DT_CENTER;
  }
  if (show_text) draw_text(dc, wide(caption), text, font, colours.text, format);

  if (focused) {
    InflateRect(&text, -s(4), -s(4));
    DrawFocusRect(dc, &text);
  }
}

}  // namespace qb::ui
