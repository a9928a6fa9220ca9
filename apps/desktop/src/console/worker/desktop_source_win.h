// The worker's desktop on Windows: the input desktop its thread follows (InputDesktopGuard) and
// the GDI capture of the primary monitor.
#pragma once

#include <windows.h>

#include <string>

#include "console/worker/worker_screen.h"

namespace qb::console {

// The desktop the thread had at start and the input desktop it is attached to now. Released
// (drop_input_desktop_guard) when it goes: held buttons let go, the thread back on its starting
// desktop, the opened desktop closed.
class InputDesktopGuard final : public DesktopSource {
 public:
  // Remembers the calling thread's desktop as the starting one; attaches nothing yet.
  InputDesktopGuard();
  ~InputDesktopGuard() override;
  InputDesktopGuard(const InputDesktopGuard&) = delete;
  InputDesktopGuard& operator=(const InputDesktopGuard&) = delete;

  bool follow_input_desktop() override;
  std::vector<screen::Monitor> list_monitors() override;
  void capture(const screen::Monitor& monitor, ConsoleSize size, std::span<std::uint32_t> pixels) override;
  screen::InputDesktop& input_desktop() override;

  // The opened input desktop's name as its code units, terminating zero included; empty before
  // the first follow.
  const std::u16string& name() const { return name_; }

 private:
  void drop_input_desktop_guard();

  HDESK starting_ = nullptr;
  HDESK opened_ = nullptr;
  std::u16string name_;
};

// StretchBlt (halftone) of the screen rectangle of `monitor` into `size`, read back with
// GetDIBits as top-down 32-bit rows into `pixels`.
void capture_console_picture(const screen::Monitor& monitor, ConsoleSize size, std::span<std::uint32_t> pixels);

}  // namespace qb::console
