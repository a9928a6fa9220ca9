#include "screen/held_buttons.h"

namespace qb::screen {

std::atomic<std::uint32_t>& held_buttons() {
  static std::atomic<std::uint32_t> word{0};
  return word;
}

void release_held_buttons(bool only_clear, InputDesktop& desktop) {
  const std::uint32_t held = held_buttons().exchange(0);
  if (held != 0 && !only_clear) send_one_input(held, 0, desktop);
}

std::uint32_t send_one_input(std::uint32_t flags, std::uint32_t data, InputDesktop& desktop) {
  const MouseInput input{flags, data};
  return desktop.send_mouse(std::span(&input, 1));
}

}  // namespace qb::screen
