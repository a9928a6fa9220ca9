// The notice that tells the program's other main windows to read the profile again.
#pragma once

#include <windows.h>

namespace qb::ui {

// The main windows' class, which other processes and threads look windows up by.
inline constexpr wchar_t kMainWindowClass[] = L"Quillbeam.Main";
// Posted to a main window when another one changed the profile (contacts, history, notes).
inline constexpr UINT kProfileChangedMessage = WM_APP + 18;

// Posts kProfileChangedMessage to every top-level window of kMainWindowClass except `own`.
void broadcast_profile_changed(HWND own);

}  // namespace qb::ui
