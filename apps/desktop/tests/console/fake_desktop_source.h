// A desktop for the worker's rules: its input desktop switches and its monitors change when the
// test says so; a capture fills every pixel with one value and counts itself.
#pragma once

#include <algorithm>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "../screen/recording_desktop.h"
#include "base/error.h"
#include "console/worker/worker_screen.h"
#include "screen/held_buttons.h"

namespace qb::console::fake {

inline const screen::Monitor kWide{"DISPLAY1", 3840, 2160, 0, 0, true};
inline const screen::Monitor kTurned{"DISPLAY1", 1080, 1920, 0, 0, true};
inline const screen::Monitor kSide{"DISPLAY2", 800, 600, 3840, 0, false};

class FakeDesktopSource final : public DesktopSource {
 public:
  // What the next follow_input_desktop calls answer, in order; then "no switch".
  std::deque<bool> switches;
  std::vector<screen::Monitor> monitors{kSide, kWide};
  std::uint32_t colour = 0x00336699;
  bool capture_fails = false;
  int follows = 0;
  int captures = 0;
  screen::test::RecordingDesktop desktop;

  bool follow_input_desktop() override {
    ++follows;
    if (switches.empty()) return false;
    const bool switched = switches.front();
    switches.pop_front();
    if (switched) screen::release_held_buttons(false, desktop);
    return switched;
  }
  std::vector<screen::Monitor> list_monitors() override { return monitors; }
  void capture(const screen::Monitor&, ConsoleSize, std::span<std::uint32_t> pixels) override {
    ++captures;
    if (capture_fails) throw Error(std::string(kCaptureFailed));
    std::fill(pixels.begin(), pixels.end(), colour);
  }
  screen::InputDesktop& input_desktop() override { return desktop; }
};

}  // namespace qb::console::fake
