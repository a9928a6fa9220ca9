// The viewer window's hooks and painting in the main-window case: the close confirmation, the
// chrome hook that paints the picture between the tool strip and the side panel and turns child
// commands into pending commands, and the hand-over of new pictures.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace qb::viewer {

// Tool strip and side panel backgrounds (0x00RRGGBB).
inline constexpr std::uint32_t kStripColour = 0x00192F56;
inline constexpr std::uint32_t kPanelColour = 0x00F5F8FD;

// Posted to the main window: a command for it (wParam), and dropped files (wParam the HDROP).
inline constexpr UINT kMainCommandMessage = WM_APP + 1;
inline constexpr UINT kMainDroppedFilesMessage = WM_APP + 6;
inline constexpr UINT kMainFirstPictureMessage = WM_APP + 30;

// Asks before the session ends and passes dropped files to the main window (`ref` holds its
// handle). Installed with subclass identifier 2.
LRESULT CALLBACK viewer_close_subclass_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                            DWORD_PTR ref);
// Installs the close hook; false when the system refused.
bool install_close_hook(HWND viewer, HWND main_window);

// Installs and removes the chrome hook (subclass identifier 1).
bool install_chrome_hook(HWND viewer);
void remove_chrome_hook(HWND viewer);

// Paints the whole client area from the thread's ViewerState.
void paint_viewer(HWND hwnd, HDC dc);

// Hands a new picture to the window: its buffer is swapped into ViewerState (the previous one
// comes back in `picture` for reuse), and the picture band is repainted. With `picture` null only
// the present flag changes.
void present_frame(HWND hwnd, std::vector<std::uint32_t>* picture, std::uint32_t width, std::uint32_t height,
                   bool present);

// Applies a zoom command 1020..1024 to ViewerState and repaints; false for any other command.
bool apply_zoom_command(HWND hwnd, std::uint16_t command);

}  // namespace qb::viewer
