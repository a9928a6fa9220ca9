/*
 * Feeds the viewer window's messages into the capture record of the current thread, and watches
 * focus and Escape in the side-panel controls. Both hooks are window subclasses: the viewer's only
 * observes and forwards each message, while the panel's swallows Escape. Since the record is
 * thread-local, attaching, clearing and taking the queue must happen on the thread that runs the
 * viewer window.
 */
#include "viewer/input/input_capture_win.h"

#include <commctrl.h>
#include <windowsx.h>

#include "viewer/side_panel_layout.h"
#include "viewer/viewer_state.h"

namespace qb::viewer {
namespace {

// A subclass is identified by its procedure and this number together, so removal must use the same
// pair as installation.
constexpr UINT_PTR kInputHook = 2;
constexpr UINT_PTR kLocalInputHook = 1;
constexpr WORD kNotesEditor = 275;
constexpr WORD kDiagnosticsText = 193;
constexpr WORD kClosePanel = 276;

// Bits 16 to 23 hold the scan code. The extended-key bit is left out, so both Enter keys share one
// code.
std::uint8_t scan_code(LPARAM lparam) { return static_cast<std::uint8_t>((lparam >> 16) & 0xFF); }

// The macros keep the sign, which matters while the mouse is captured: points left of or above the
// client area are negative.
InputEvent at(InputKind kind, LPARAM lparam) {
  InputEvent e{kind};
  e.x = GET_X_LPARAM(lparam);
  e.y = GET_Y_LPARAM(lparam);
  return e;
}

void queue(InputEvent e) { queue_input_event(viewer_input_capture().queue, e); }

}  // namespace

InputCapture& viewer_input_capture() {
  thread_local InputCapture capture;
  return capture;
}

// Modifiers and chord marks stay, so a Ctrl key still held is not forgotten.
void clear_viewer_field() { viewer_input_capture().queue.clear(); }

LRESULT CALLBACK viewer_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR) {
  InputCapture& capture = viewer_input_capture();
  switch (message) {
    case WM_KILLFOCUS:
      capture_focus_lost(capture);
      break;
    case WM_CANCELMODE:
    // Unlike a focus loss, this keeps the events already queued and the modifier flags.
    case WM_CAPTURECHANGED:
      queue(InputEvent{});
      break;
    case WM_KEYDOWN:
    // Keys pressed with Alt arrive as system key messages, so both forms are recorded.
    case WM_SYSKEYDOWN:
      capture_key_down(capture, static_cast<std::uint16_t>(wparam), scan_code(lparam));
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      capture_key_up(capture, static_cast<std::uint16_t>(wparam));
      break;
    case WM_CHAR:
      capture_char(capture, static_cast<std::uint16_t>(wparam), scan_code(lparam));
      break;
    case WM_MOUSEMOVE:
      // The middle button pans a zoomed picture; that is the operator's own view.
      if ((wparam & MK_MBUTTON) == 0) queue(at(InputKind::move, lparam));
      break;
    case WM_LBUTTONDOWN:
    // In a window class that receives double-clicks, the second press arrives as this message
    // instead of a button-down; without it that press would be lost.
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: {
      InputEvent e = at(InputKind::press, lparam);
      e.right = message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK;
      queue(e);
      // With the capture, the button-up still arrives when the mouse is released outside the
      // window.
      SetCapture(hwnd);
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      InputEvent e = at(InputKind::release, lparam);
      e.right = message == WM_RBUTTONUP;
      queue(e);
      // Releasing the capture sends WM_CAPTURECHANGED, which queues a reset. The release is queued
      // before that, so the drag's final position is still sent.
      if (GetCapture() == hwnd) ReleaseCapture();
      break;
    }
    case WM_MOUSEWHEEL: {
      const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // Wheel messages carry screen coordinates, unlike the other mouse messages, and must be
      // converted before they can merge or be mapped.
      if (delta == 0 || !ScreenToClient(hwnd, &point)) break;
      InputEvent e{InputKind::wheel, point.x, point.y};
      e.delta = delta;
      queue(e);
      break;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, viewer_input_subclass_proc, kInputHook);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

bool attach_viewer_input(HWND viewer) {
  reset_input_capture(viewer_input_capture());
  return SetWindowSubclass(viewer, viewer_input_subclass_proc, kInputHook, 0) != FALSE;
}

void detach_viewer_input(HWND viewer) { RemoveWindowSubclass(viewer, viewer_input_subclass_proc, kInputHook); }

LRESULT CALLBACK local_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                           DWORD_PTR ref) {
  const HWND viewer = reinterpret_cast<HWND>(ref);
  switch (message) {
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE) {
        // Posted, not sent, so the panel closes after this control's procedure has returned.
        PostMessageW(viewer, WM_COMMAND, kClosePanel, 0);
        return 0;
      }
      break;
    case WM_SETFOCUS: {
      const int id = GetDlgCtrlID(hwnd);
      if (id == kNotesEditor || id == kDiagnosticsText) {
        viewer_state().local_input = true;
        SetPropW(viewer, kLocalInputProperty, viewer);
      }
      break;
    }
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, local_input_subclass_proc, kLocalInputHook);
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wparam, lparam);
}

void attach_local_input(HWND viewer) {
  for (const std::uint16_t id : kSidePanelControls) {
    if (HWND control = GetDlgItem(viewer, id)) {
      // Attaching again with the same procedure and number only updates the viewer handle; the
      // hook is not installed twice.
      SetWindowSubclass(control, local_input_subclass_proc, kLocalInputHook, reinterpret_cast<DWORD_PTR>(viewer));
    }
  }
}

}  // namespace qb::viewer
