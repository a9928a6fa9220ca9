/*
 * Keeps the word in a function-local static, so every caller shares one atomic that starts at 0.
 */
#include "call/held_input.h"

namespace qb::call {

std::atomic<std::uint32_t>& held_buttons() {
  static std::atomic<std::uint32_t> word{0};
  return word;
}

}  // namespace qb::call
