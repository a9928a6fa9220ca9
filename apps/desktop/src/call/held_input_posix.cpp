#include "call/held_input.h"

namespace qb::call {

// Input is injected only on Windows; elsewhere no button can be held by this process.
void inject_button_release(std::uint32_t) {}

}  // namespace qb::call
