/*
 * Subclasses the viewer window twice: the close hook asks before ending a session and forwards
 * dropped files, and the chrome hook paints, pans, tracks the badge and turns button clicks into
 * queued commands. Both work on the calling thread's ViewerState, so they must run on the thread
 * that owns the window. A new picture enters through present_frame, which swaps it into the state
 * and forces a WM_PAINT, and that message leads back to paint_viewer. Messages a hook does not
 * consume go on through DefSubclassProc.
 */
#include "viewer/viewer_window_win.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "base/wide_string.h"
#include "ui/native/owner_button_win.h"
#include "viewer/dpi_scale.h"
#include "viewer/frame_window_win.h"
#include "viewer/input/input_capture_win.h"
#include "viewer/viewer_controls_win.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_state.h"

namespace qb::viewer {
namespace {

constexpr UINT_PTR kChromeHook = 1;
constexpr UINT_PTR kCloseHook = 2;
constexpr UINT_PTR kNotesTimer = 42;
constexpr WORD kNotesEditor = 275;

// Commands whose buttons keep the keyboard where it is (the file and clipboard buttons).
bool keeps_focus(WORD control) {
  constexpr WORD kKeep[] = {139, 140, 141, 194, 203, 204, 269};
  return std::find(std::begin(kKeep), std::end(kKeep), control) != std::end(kKeep);
}

PictureView current_view(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return picture_view(viewer_state(), client.right, client.bottom, true);
}

std::uint32_t window_dpi(HWND hwnd) { return static_cast<std::uint32_t>(effective_dpi(GetDpiForWindow(hwnd))); }

void invalidate_picture_band(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const ViewerState& state = viewer_state();
  // Strip and panel are left out, so a new picture does not repaint them. The right edge is held
  // at 0 or more for a window narrower than the panel.
  RECT band{state.strip_width, 0, std::max<LONG>(client.right - state.panel_width, 0), client.bottom};
  InvalidateRect(hwnd, &band, FALSE);
}

// The middle-button pan of a zoomed picture; true when the message belonged to it.
bool handle_pan(HWND hwnd, UINT message, LPARAM lparam) {
  ViewerState& state = viewer_state();
  // The casts to short keep the sign: with the mouse captured, a point left of the window arrives
  // as 0xFFFB and must read as -5, not 65531.
  const int x = static_cast<short>(LOWORD(lparam));
  const int y = static_cast<short>(HIWORD(lparam));
  switch (message) {
    case WM_MBUTTONDOWN:
      // At zoom 0 the picture is fitted to the area, so there is nothing to pan and the press goes
      // on to the next handler.
      if (state.zoom_percent <= 0 || x < state.strip_width) return false;
      state.panning = true;
      state.pan_point_x = x;
      state.pan_point_y = y;
      // Capture keeps the moves and the button release coming when the pointer leaves the window.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return true;
    case WM_MOUSEMOVE: {
      if (!state.panning) return false;
      // The drag is measured from the previous move, not from the press: going from x 100 to 130
      // and then 135 passes 30, then 5. That is why the stored point moves along below.
      const auto [pan_x, pan_y] = pan_after_drag(current_view(hwnd), x - state.pan_point_x, y - state.pan_point_y);
      state.pan_x = pan_x;
      state.pan_y = pan_y;
      state.pan_point_x = x;
      state.pan_point_y = y;
      InvalidateRect(hwnd, nullptr, FALSE);
      return true;
    }
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED:
      if (!state.panning) return false;
      // The flag must be cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight
      // back into this function; the nested call then sees no pan and returns false. When another
      // window takes the capture, that same message ends the pan.
      state.panning = false;
      if (message == WM_MBUTTONUP) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      return true;
    default:
      return false;
  }
}

void track_badge_hover(HWND hwnd, LPARAM lparam) {
  ViewerState& state = viewer_state();
  if (!state.relayed || state.strip_width != 0) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  const std::uint32_t dpi = window_dpi(hwnd);
  const ClientRect badge = relay_badge_rect(client.right, state.panel_width, dpi);
  const bool close_by = near_relay_badge(badge, static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam)), dpi);
  // Repaints only when the pointer crosses the badge's neighbourhood, not on each move;
  // paint_viewer then draws the badge or leaves it out.
  if (close_by == state.badge_hover) return;
  state.badge_hover = close_by;
  RECT rect{badge.x, badge.y, badge.x + badge.width, badge.y + badge.height};
  InvalidateRect(hwnd, &rect, FALSE);
}

LRESULT CALLBACK chrome_hook(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(hwnd, &ps)) paint_viewer(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint_viewer(hwnd, reinterpret_cast<HDC>(wparam));
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased, which avoids flicker, since paint_viewer fills the strip,
      // the panel and the band itself.
      return 1;
    case WM_GETMINMAXINFO: {
      // The next handler fills in its limits first and they are only ever raised: with a least
      // width of 640, a limit of 400 becomes 640 while 800 stays.
      const LRESULT result = DefSubclassProc(hwnd, message, wparam, lparam);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const WindowSize least = minimum_window_size(GetDpiForWindow(hwnd));
      info->ptMinTrackSize.x = std::max<LONG>(info->ptMinTrackSize.x, least.width);
      info->ptMinTrackSize.y = std::max<LONG>(info->ptMinTrackSize.y, least.height);
      return result;
    }
    case WM_DRAWITEM:
      ui::draw_owner_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam), hwnd);
      return TRUE;
    // Read-only edit controls send this message as well as labels, so control 193 gets the same
    // colours. The background equals kPanelColour, which makes the labels blend into the panel.
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0x19, 0x2F, 0x56));
      SetBkColor(dc, RGB(0xF5, 0xF8, 0xFD));
      SetDCBrushColor(dc, RGB(0xF5, 0xF8, 0xFD));
      return reinterpret_cast<LRESULT>(GetStockObject(DC_BRUSH));
    }
    case WM_COMMAND: {
      if (lparam == 0) break;  // the menu bar's items are the frame-buffer window's
      const WORD control = LOWORD(wparam);
      const WORD notification = HIWORD(wparam);
      if (control == kNotesEditor && notification == EN_CHANGE) {
        // Setting a timer with the same id restarts it, so the notes are saved 450 ms after the
        // last change, not once for each keystroke.
        SetTimer(hwnd, kNotesTimer, 450, nullptr);
        return 0;
      }
      // A button click has notification code 0; other notifications go to the next handler.
      if (notification != 0) break;
      // Hands the keyboard back to the viewer window, which a clicked button would otherwise keep.
      if (!keeps_focus(control)) SetFocus(hwnd);
      push_viewer_event(control);
      // WM_NULL does nothing in itself; posting it wakes a message loop that is waiting, so the
      // queued command is noticed without delay.
      PostMessageW(hwnd, WM_NULL, 0, 0);
      return 0;
    }
    case WM_TIMER:
      if (wparam != kNotesTimer) break;
      // Windows timers repeat, so it is stopped here to fire once per pause in typing.
      KillTimer(hwnd, kNotesTimer);
      viewer_state().commands.push_always(command::kSaveNotes);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      ViewerState& state = viewer_state();
      RECT client{};
      GetClientRect(hwnd, &client);
      const int x = static_cast<short>(LOWORD(lparam));
      // Only a click on the picture ends local input: with client width 1000, strip 80 and panel
      // 200 that is x from 80 to 799. The message still travels on afterwards.
      if (x >= state.strip_width && x < client.right - state.panel_width) {
        state.local_input = false;
        RemovePropW(hwnd, kLocalInputProperty);
        SetFocus(hwnd);
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (handle_pan(hwnd, message, lparam)) return 0;
      track_badge_hover(hwnd, lparam);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_CAPTURECHANGED:
      if (handle_pan(hwnd, message, lparam)) return 0;
      break;
    case WM_NCDESTROY:
      // The subclass has to come off before the window is gone; the message itself is still passed
      // down.
      RemoveWindowSubclass(hwnd, chrome_hook, kChromeHook);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

LRESULT CALLBACK viewer_close_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR ref) {
  const HWND main_window = reinterpret_cast<HWND>(ref);
  switch (message) {
    case WM_CLOSE: {
      const std::wstring text = widen("이 고객과의 상담을 종료할까요?\n계속 상담하려면 ‘아니요’를 선택하세요.");
      const std::wstring caption = widen("지원 종료 확인");
      // "No" is the default button, so a stray Enter does not end the session.
      if (MessageBoxW(hwnd, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
        // If the window has the end-support button, the command goes into this thread's own queue;
        // otherwise the main window is told to stop the connection.
        if (GetDlgItem(hwnd, command::kEndSupport) != nullptr) {
          viewer_state().commands.push_always(command::kEndSupport);
          PostMessageW(hwnd, WM_NULL, 0, 0);
        } else {
          PostMessageW(main_window, kMainCommandMessage, command::kStopConnection, 0);
        }
      }
      // The window never closes by itself: the session's end closes it.
      return 0;
    }
    case WM_DROPFILES:
      // A successful post hands the HDROP to the main window, which must then release it. If the
      // post fails, nobody else has it, so it is released here.
      if (!PostMessageW(main_window, kMainDroppedFilesMessage, wparam, 0)) DragFinish(reinterpret_cast<HDROP>(wparam));
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, viewer_close_subclass_proc, kCloseHook);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

// The main window's handle travels as the subclass reference data and comes back as `ref` in each
// call of the hook.
bool install_close_hook(HWND viewer, HWND main_window) {
  return SetWindowSubclass(viewer, viewer_close_subclass_proc, kCloseHook, reinterpret_cast<DWORD_PTR>(main_window)) !=
         FALSE;
}

bool install_chrome_hook(HWND viewer) { return SetWindowSubclass(viewer, chrome_hook, kChromeHook, 0) != FALSE; }

void remove_chrome_hook(HWND viewer) { RemoveWindowSubclass(viewer, chrome_hook, kChromeHook); }

void paint_viewer(HWND hwnd, HDC dc) {
  const ViewerState& state = viewer_state();
  RECT client{};
  GetClientRect(hwnd, &client);
  const LONG band_right = client.right - state.panel_width;
  fill_rgb(dc, RECT{0, 0, state.strip_width, client.bottom}, kStripColour);
  fill_rgb(dc, RECT{band_right, 0, client.right, client.bottom}, kPanelColour);
  const RECT band{state.strip_width, 0, band_right, client.bottom};
  const PictureView view = picture_view(state, client.right, client.bottom, true);
  // Guards draw_picture against reading past the buffer: 1920 x 1080 needs exactly 2073600 pixels.
  // The product is taken in 64 bits so that it cannot wrap.
  const bool whole = std::uint64_t{state.frame_width} * state.frame_height == state.frame.size();
  const auto placed = whole ? picture_placement(view) : std::nullopt;
  if (!placed) {
    fill_rgb(dc, band, 0);
    // Without a placed picture the band is black and the relay badge is not drawn either.
    return;
  }
  const int saved = SaveDC(dc);
  // A zoomed picture can be larger than the band; the clip keeps it off the strip and the panel.
  IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
  draw_picture(dc, state.frame.data(), state.frame_width, state.frame_height, placed->x, placed->y, placed->width,
               placed->height);
  // With the picture cut out of the clip, the black fill reaches only the margins, so the
  // picture's pixels are not painted twice. RestoreDC then lifts both clips before the badge is
  // drawn.
  ExcludeClipRect(dc, placed->x, placed->y, placed->x + placed->width, placed->y + placed->height);
  fill_rgb(dc, band, 0);
  RestoreDC(dc, saved);
  if (state.strip_width == 0 && state.relayed && !state.badge_hover) {
    const ClientRect badge = relay_badge_rect(client.right, state.panel_width, window_dpi(hwnd));
    RECT rect{badge.x, badge.y, badge.x + badge.width, badge.y + badge.height};
    fill_rgb(dc, rect, kStripColour);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0xFF, 0xFF, 0xFF));
    DrawTextW(dc, L"TURN", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

void present_frame(HWND hwnd, std::vector<std::uint32_t>* picture, std::uint32_t width, std::uint32_t height,
                   bool present) {
  ViewerState& state = viewer_state();
  state.picture_present = present;
  if (picture != nullptr) {
    // Swapping avoids copying the pixels and gives the caller the old buffer to reuse. Its size
    // may differ from the new picture's.
    std::swap(state.frame, *picture);
    // Pan offsets belong to one picture size, so they survive only while the size stays the same.
    if (width != state.frame_width || height != state.frame_height) {
      state.pan_x = 0;
      state.pan_y = 0;
    }
    state.frame_width = width;
    state.frame_height = height;
  }
  invalidate_picture_band(hwnd);
  // Paints before returning instead of waiting for the message queue to run empty.
  UpdateWindow(hwnd);
}

bool apply_zoom_command(HWND hwnd, std::uint16_t command) {
  const auto entry = zoom_entry(command);
  if (!entry) return false;
  ViewerState& state = viewer_state();
  state.zoom_percent = entry->percent;
  state.pan_x = 0;
  state.pan_y = 0;
  // A drag in progress ends here because its offsets were just reset. As in handle_pan, the flag
  // goes first, since ReleaseCapture calls back into the hook.
  if (state.panning) {
    state.panning = false;
    ReleaseCapture();
  }
  if (HWND button = GetDlgItem(hwnd, command::kZoomButton)) {
    SetWindowTextW(button, widen(zoom_button_text(*entry)).c_str());
  }
  InvalidateRect(hwnd, nullptr, FALSE);
  return true;
}

}  // namespace qb::viewer
