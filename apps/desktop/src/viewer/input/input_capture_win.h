// The viewer window's input hook and the side panel's local-input hook on Windows. The hook
// records the operator's raw mouse and keyboard messages into this thread's `InputCapture`; the
// run loop takes the queue once per turn (input_capture.h).
#pragma once

#include <windows.h>

#include "viewer/input/input_capture.h"

namespace qb::viewer {

// Set on the viewer window while a side-panel text control has the keyboard (value: the viewer
// window), so that the session leaves the clipboard alone meanwhile.
inline constexpr wchar_t kLocalInputProperty[] = L"Quillbeam.LocalInput";

// This viewer thread's capture record.
InputCapture& viewer_input_capture();

// Installs the input hook (subclass identifier 2) on the viewer window with a fresh capture
// record; false when the system refuses. The hook removes itself at WM_NCDESTROY.
bool attach_viewer_input(HWND viewer);
void detach_viewer_input(HWND viewer);
// Drops the input queued so far.
void clear_viewer_field();

// Installs the local-input hook (subclass identifier 1) on each side-panel control: Escape in a
// control closes the panel (WM_COMMAND 276 posted to the viewer), and the focus in the notes
// editor or the diagnostics text keeps the keyboard local (the viewer's local-input flag and the
// window property "Quillbeam.LocalInput").
void attach_local_input(HWND viewer);

// The viewer window's hook procedure, passing every message on.
LRESULT CALLBACK viewer_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                            DWORD_PTR ref);
// The side-panel controls' hook procedure.
LRESULT CALLBACK local_input_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                           DWORD_PTR ref);

}  // namespace qb::viewer
