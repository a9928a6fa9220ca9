/*
 * Holds the main window's procedure and the painting the window does itself. Commands, close
 * requests, selection changes, drops and DPI changes are posted back to the window as private
 * messages, so their work is done after the procedure has returned. Painting needs no MainWindow:
 * the page comes from the window's user data, and which cards to draw from the visibility of child
 * controls. Coordinates are written for 96 DPI and scaled when drawn. The background colours of
 * static controls have to agree with what paint_background puts beneath them.
 */
#include "window/main_window_internal_win.h"

#include <algorithm>
#include <commctrl.h>
#include <shellapi.h>

#include "base/dpi_scale.h"
#include "ui/native/owner_button_win.h"
#include "ui/native/window_icons_win.h"
#include "window/book_win.h"

namespace qb::window {

// Scales the edges rather than the size, so rectangles that share an edge, such as the sidebar and
// the status band at 168, meet without a gap. The stock DC brush takes its colour from the DC, so
// there is no brush to delete.
static void fill(HDC dc, std::uint32_t dpi, int l, int t, int r, int b, COLORREF colour) {
  SetDCBrushColor(dc, colour);
  const RECT rect{scale_length(l, dpi), scale_length(t, dpi), scale_length(r, dpi), scale_length(b, dpi)};
  FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// corner is the full width and height of the corner ellipse, so 22 gives a radius of 11. The old
// brush and pen go back because the DC belongs to the caller.
static void round_card(HDC dc, std::uint32_t dpi, int l, int t, int r, int b, int corner, COLORREF brush, COLORREF pen) {
  const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
  const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  SetDCBrushColor(dc, brush);
  SetDCPenColor(dc, pen);
  const int c = scale_length(corner, dpi);
  RoundRect(dc, scale_length(l, dpi), scale_length(t, dpi), scale_length(r, dpi), scale_length(b, dpi), c, c);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
}

static void paint_background(HWND hwnd, HDC dc) {
  const std::uint32_t dpi = window_dpi(hwnd);
  // Has to cover the whole client area, since WM_ERASEBKGND erases nothing. The later fills lie
  // over this one, so their order matters.
  fill(dc, dpi, 0, 0, 920, 480, kWhite);
  fill(dc, dpi, 0, 0, 168, 480, kSidebar);
  fill(dc, dpi, 14, 358, 154, 359, kSidebarLine);
  fill(dc, dpi, 168, 68, 920, 69, kLine);
  fill(dc, dpi, 168, 417, 920, 480, kStatusBand);
  fill(dc, dpi, 168, 416, 920, 417, kLine);
  auto visible = [hwnd](int id) {
    const HWND c = GetDlgItem(hwnd, id);
    return c != nullptr && (GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
  };
  switch (GetWindowLongPtrW(hwnd, GWLP_USERDATA)) {
    case kHostHome:
      round_card(dc, dpi, 201, 139, 883, 326, 22, kCard, kCard);
      break;
    case kSessionPage:
      if (visible(131)) fill(dc, dpi, 523, 96, 524, 388, kLine);
      break;
    case kOperatorHome:
      fill(dc, dpi, 200, 245, 882, 246, kLine);
      // The frame follows the control it belongs to, so an unused favourite slot leaves no empty
      // card.
      if (visible(300)) round_card(dc, dpi, 201, 290, 535, 403, 13, kWhite, kLine);
      if (visible(310)) round_card(dc, dpi, 548, 290, 882, 403, 13, kWhite, kLine);
      break;
    case kAddressBook:
      if (visible(263)) round_card(dc, dpi, 541, 139, 883, 409, 18, kCard, kCard);
      break;
    default:
      break;
  }
}

constexpr int kBrandResource = 102;
constexpr int kBrandWidth = 447, kBrandHeight = 114;

// The brand picture over the sidebar colour, made once per thread from the PNG in the program's
// resources; null when it cannot be made, and then never tried again.
static HBITMAP brand_bitmap() {
  thread_local bool tried = false;
  thread_local HBITMAP bitmap = nullptr;
  if (tried) return bitmap;
  // Set before the first step that can fail, so later paints do not repeat a failed load.
  tried = true;
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kBrandResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = loaded ? static_cast<BYTE*>(LockResource(loaded)) : nullptr;
  if (bytes == nullptr) return nullptr;
  // Windows accepts PNG data as an icon image, which makes an image decoder unnecessary here. The
  // resource bytes belong to the module and are not freed.
  const HICON icon = CreateIconFromResourceEx(const_cast<BYTE*>(bytes), SizeofResource(module, found), TRUE, 0x00030000,
                                              kBrandWidth, kBrandHeight, LR_DEFAULTCOLOR);
  if (icon == nullptr) return nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  // Made for the screen's DC: a fresh memory DC holds a monochrome bitmap, and one compatible with
  // it would lose the colours.
  HBITMAP made = CreateCompatibleBitmap(screen, kBrandWidth, kBrandHeight);
  ReleaseDC(nullptr, screen);
  bool drawn = false;
  if (memory != nullptr && made != nullptr) {
    const HGDIOBJ old = SelectObject(memory, made);
    SetDCBrushColor(memory, kSidebar);
    const RECT all{0, 0, kBrandWidth, kBrandHeight};
    // The icon's transparent parts show this colour, because the later StretchBlt copies without
    // transparency.
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
    drawn = DrawIconEx(memory, 0, 0, icon, kBrandWidth, kBrandHeight, 0, nullptr, DI_NORMAL) != 0;
    // A bitmap can be selected into one DC at a time, so it must be released here before
    // paint_brand selects it into its own.
    SelectObject(memory, old);
  }
  if (memory != nullptr) DeleteDC(memory);
  DestroyIcon(icon);
  if (!drawn && made != nullptr) {
    DeleteObject(made);
    made = nullptr;
  }
  bitmap = made;
  return bitmap;
}

// The brand block: the picture and the wordmark, or the product's name alone without a picture.
static void paint_brand(const DRAWITEMSTRUCT& item, std::uint32_t dpi) {
  const HDC dc = item.hDC;
  // One restore at the end undoes the font, colours, stretch mode and brush origin set below.
  const int saved = SaveDC(dc);
  SetDCBrushColor(dc, kSidebar);
  FillRect(dc, &item.rcItem, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  RECT r = item.rcItem;
  const wchar_t* text = L"Quillbeam";
  const HDC memory = CreateCompatibleDC(dc);
  if (const HBITMAP bitmap = memory ? brand_bitmap() : nullptr) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    SetStretchBltMode(dc, HALFTONE);
    // HALFTONE requires the brush origin to be set again after the mode, or brushes may be
    // misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    const int w = scale_length(81, dpi);
    // Adding 223, about half of 447, rounds to the nearest pixel: at 96 DPI w is 81, and (9234 +
    // 223) / 447 gives 21 where plain division would give 20.
    const int h = (w * kBrandHeight + 223) / kBrandWidth;
    // Centred, then moved down by the rounded scale factor: 1 pixel at 96 DPI, 2 at 144.
    const int y = (r.bottom - h) / 2 + static_cast<int>((dpi + 48) / 96);
    const bool stretched = StretchBlt(dc, r.left, y, w, h, memory, 0, 0, kBrandWidth, kBrandHeight, SRCCOPY) != 0;
    SelectObject(memory, old);
    // Only a picture that was really drawn shortens the text and moves it right; otherwise the
    // full name is written from the left edge.
    if (stretched) {
      text = L"beam";  // the picture says "Quill"
      r.left += w + scale_length(5, dpi);
    }
  }
  if (memory != nullptr) DeleteDC(memory);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kWhite);
  DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  RestoreDC(dc, saved);
}

// Text and background colour by control id. The second must equal the surface under the control,
// or its rectangle shows as a box; an id not listed gets kText on white.
static std::pair<COLORREF, COLORREF> static_colours(int id) {
  switch (id) {
    case 100: case 228: return {kWhite, kSidebar};
    case 101: case 116: case 252: return {kSidebarText, kSidebar};
    case 103: return {kDarkText, kStatusBand};
    case 110: case 114: case 174: case 216: case 260: case 261: case 262: case 267: return {kDarkText, kCard};
    case 112: case 130: case 134: case 135: case 196: case 220: case 253: case 256: case 300: case 310: case 320:
    case 330: case 340: case 350: case 360:
      return {kDarkText, kWhite};
    case 102: case 131: case 192: return {kAccent, kWhite};
    default: return {kText, kWhite};
  }
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The tray relay sees each message first, and one it takes goes no further.
  if (relay_tray_message(hwnd, message, lparam)) return 0;
  switch (message) {
    case WM_COMMAND:
      PostMessageW(hwnd, kCommandMessage, wparam, lparam);
      return 0;
    case WM_CLOSE:
      // DefWindowProcW would destroy the window at once; as a command, the close is decided by the
      // command handling.
      PostMessageW(hwnd, kCommandMessage, kCloseCommandId, 0);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      // A non-zero low word means the window became active, by click or otherwise; the login is
      // then checked again.
      if (LOWORD(wparam) != 0) PostMessageW(hwnd, kLoginCheckMessage, 0, 0);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      paint_background(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      if (wparam != 0) {
        paint_background(hwnd, reinterpret_cast<HDC>(wparam));
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      // Claims the erase as done. WM_PAINT covers the client area anyway, and erasing first would
      // flicker.
      return 1;
    case WM_GETMINMAXINFO: {
      // The layout has one size per DPI; a screen smaller than the window must not squeeze it.
      auto& info = *reinterpret_cast<MINMAXINFO*>(lparam);
      // The system DPI stands in when the window reports none.
      const UINT dpi = GetDpiForWindow(hwnd) != 0 ? GetDpiForWindow(hwnd) : GetDpiForSystem();
      RECT outer{0, 0, scale_length(kClientWidth, dpi), scale_length(kClientHeight, dpi)};
      AdjustWindowRectExForDpi(&outer, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_CONTROLPARENT, dpi);
      // Only ever raises the limit, so a larger one set by the system stays.
      info.ptMaxTrackSize.x = std::max<LONG>(info.ptMaxTrackSize.x, outer.right - outer.left);
      info.ptMaxTrackSize.y = std::max<LONG>(info.ptMaxTrackSize.y, outer.bottom - outer.top);
      return 0;
    }
    case WM_DRAWITEM: {
      if (lparam == 0) break;
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.CtlID == 100) {
        paint_brand(item, window_dpi(hwnd));
      } else {
        ui::draw_owner_button(item, hwnd);
      }
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      const auto [text, back] = static_colours(GetDlgCtrlID(reinterpret_cast<HWND>(lparam)));
      const HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, text);
      SetBkColor(dc, back);
      SetDCBrushColor(dc, back);
      // The stock brush paints in the colour just set on this DC, so the control gets its
      // background without a brush that someone must own.
      return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header != nullptr && header->idFrom == 186 && header->code == LVN_ITEMCHANGED) {
        // Posted because the notification also arrives while the list is being filled; the handler
        // then runs once the rows are in place.
        PostMessageW(hwnd, kHistorySelectionMessage, 0, 0);
        return 0;
      }
      break;
    }
    case WM_VSCROLL:
      if (lparam != 0 && GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == 238) {
        // The track position is valid only while the thumb moves, so it is read here.
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_TRACKPOS;
        GetScrollInfo(reinterpret_cast<HWND>(lparam), SB_CTL, &info);
        PostMessageW(hwnd, kBookScrollMessage, LOWORD(wparam), info.nTrackPos);
        return 0;
      }
      break;
    case kBookScrollMessage:
      // Receives the scroll code and the thumb position that WM_VSCROLL captured.
      keep_book_scroll(static_cast<unsigned>(wparam), static_cast<int>(lparam));
      return 0;
    case WM_DROPFILES:
      // The drop handle travels with the message and its receiver must release it. If posting
      // fails there is no receiver, so it is released here.
      if (!PostMessageW(hwnd, kDropMessage, wparam, 0)) DragFinish(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_DPICHANGED: {
      ui::set_window_icons(hwnd);
      if (lparam != 0) {
        const RECT& r = *reinterpret_cast<const RECT*>(lparam);
        // Takes the rectangle Windows suggests for the new DPI; the controls are laid out later,
        // on the posted message.
        SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      PostMessageW(hwnd, kDpiMessage, 0, 0);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace qb::window
