// The mouse button that injected input has pressed and not yet released, shared by everything in
// the process that injects or releases mouse input, and the one input that lets it go.
#pragma once

#include <atomic>
#include <cstdint>

#include "screen/input_desktop.h"

namespace qb::screen {

inline constexpr std::uint32_t kLeftDown = 0x0002;   // MOUSEEVENTF_LEFTDOWN
inline constexpr std::uint32_t kLeftUp = 0x0004;     // MOUSEEVENTF_LEFTUP
inline constexpr std::uint32_t kRightDown = 0x0008;  // MOUSEEVENTF_RIGHTDOWN
inline constexpr std::uint32_t kRightUp = 0x0010;    // MOUSEEVENTF_RIGHTUP
inline constexpr std::uint32_t kWheel = 0x0800;      // MOUSEEVENTF_WHEEL

// The button-up flag of the held button: 0 none, kLeftUp or kRightUp.
std::atomic<std::uint32_t>& held_buttons();

// Takes the held button (leaving none) and, unless `only_clear`, sends its button-up. The
// exchange makes the button-up go out at most once however many holders release at the same time.
void release_held_buttons(bool only_clear, InputDesktop& desktop = system_input_desktop());

// One SendInput of a single mouse input with these flags and data, no movement; the system's count.
std::uint32_t send_one_input(std::uint32_t flags, std::uint32_t data, InputDesktop& desktop = system_input_desktop());

}  // namespace qb::screen
