// The mouse button that injected input has pressed and not yet released, process-wide, and the
// one input that lets it go.
#pragma once

#include <atomic>
#include <cstdint>

namespace qb::call {

// The release flags (as SendInput's mouse flags) of the held button; 0 when none.
std::atomic<std::uint32_t>& held_buttons();

// Injects one mouse input with dx, dy and data 0 and these flags.
void inject_button_release(std::uint32_t flags);

}  // namespace qb::call
