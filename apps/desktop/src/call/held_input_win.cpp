/*
 * Builds one mouse input from the given flags and hands it to SendInput; a time of 0 lets Windows
 * stamp the event itself.
 */
#include <windows.h>

#include "call/held_input.h"

namespace qb::call {

void inject_button_release(std::uint32_t flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = 0;
  input.mi.dy = 0;
  input.mi.mouseData = 0;
  input.mi.dwFlags = flags;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  SendInput(1, &input, sizeof(INPUT));
}

}  // namespace qb::call
