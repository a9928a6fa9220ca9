// The desktop that remote input goes into, as the input code sees it: the few questions it asks
// of the system and the inputs it sends. Windows supplies the real one; tests supply one that
// records what would have been sent.
#pragma once

#include <cstdint>
#include <span>

#include "screen/monitors.h"

namespace qb::screen {

// One mouse INPUT as the program sends it: never any movement (dx, dy 0, no MOUSEEVENTF_MOVE),
// only button or wheel flags and their data.
struct MouseInput {
  std::uint32_t flags = 0;  // MOUSEEVENTF_* flags
  std::uint32_t data = 0;   // mouseData: the wheel turn, or 0
  bool operator==(const MouseInput&) const = default;
};

// One keyboard INPUT, and equally one entry of a keyboard sequence before it is split into press
// and release.
struct Keystroke {
  std::uint16_t vk = 0;     // virtual-key code, 0 with KEYEVENTF_UNICODE
  std::uint16_t scan = 0;   // scan code, or the UTF-16 unit with KEYEVENTF_UNICODE
  std::uint32_t flags = 0;  // KEYEVENTF_* flags
  bool operator==(const Keystroke&) const = default;
};

class InputDesktop {
 public:
  virtual ~InputDesktop() = default;

  // Whether the monitor at the remembered corner is still the remembered one.
  virtual bool monitor_unchanged(const Monitor& monitor) = 0;
  // Whether the foreground window is one that remote input must not reach.
  virtual bool foreground_protected() = 0;
  // Whether the window at this virtual-screen pixel is one that remote input must not reach.
  virtual bool protected_at(std::int32_t x, std::int32_t y) = 0;
  // Places the cursor at a virtual-screen pixel; false when the system refuses.
  virtual bool set_cursor_pos(std::int32_t x, std::int32_t y) = 0;
  // One SendInput of these mouse inputs; the number the system accepted.
  virtual std::uint32_t send_mouse(std::span<const MouseInput> inputs) = 0;
  // One SendInput of these keyboard inputs; the number the system accepted.
  virtual std::uint32_t send_keys(std::span<const Keystroke> inputs) = 0;
};

// The process's real desktop. Outside Windows there is none to reach: no monitor is ever
// unchanged, the cursor cannot be placed and nothing is accepted.
InputDesktop& system_input_desktop();

}  // namespace qb::screen
