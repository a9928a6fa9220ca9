/*
 * Steps through the windows by resuming each search after the last hit; posting does not wait for
 * the receivers.
 */
#include "ui/native/profile_changed_win.h"

namespace qb::ui {

void broadcast_profile_changed(HWND own) {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kMainWindowClass, nullptr)) != nullptr) {
    if (window != own) PostMessageW(window, kProfileChangedMessage, 0, 0);
  }
}

}  // namespace qb::ui
