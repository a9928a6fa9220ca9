/*
 * Copies one monitor's pixels from the screen into the encoder's capture target, which
 * encode_frame reads afterwards. A still stream may be probed with alternate halves, and a full
 * read follows as soon as a half differs. Every failure throws, so a normal return means the
 * target can be encoded.
 */
#include <windows.h>

#include <cstring>

#include "base/error.h"
#include "screen/capture.h"
#include "screen/capture_target.h"
#include "screen/capture_target_win.h"
#include "screen/monitors_win.h"

namespace qb::screen {
namespace {

[[noreturn]] void fail_capture() { throw Error(std::string(kCaptureFailed)); }

// Reads the half of the screen that capture_state names and flips it; true when that half of
// the DIB still equals `previous`, so the full read can be skipped.
bool probed_half_unchanged(DisplayEncoder& encoder, HDC screen) {
  CaptureTarget& target = *encoder.capture;
  // For 1080 rows, state 0 reads rows 0 to 539 and state 1 reads rows 540 to 1079.
  const int half = target.height / 2;
  const int first_row = encoder.capture_state == 0 ? 0 : half;
  const int rows = encoder.capture_state == 0 ? half : target.height - half;
  // Toggling works only between 0 and 1; capture_screen has already replaced state 2 by the time
  // this runs.
  encoder.capture_state ^= 1;
  const Monitor& m = encoder.monitor;
  // GDI may batch its calls, so the flush must finish before the pixels are compared in memory.
  if (!BitBlt(target.dc, 0, first_row, target.width, rows, screen, m.left, m.top + first_row, SRCCOPY) ||
      !GdiFlush()) {
    fail_capture();
  }
  const std::size_t offset = static_cast<std::size_t>(first_row) * static_cast<std::size_t>(target.width);
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(target.width);
  return std::memcmp(target.pixels + offset, encoder.previous.data() + offset, count * sizeof(std::uint32_t)) == 0;
}

}  // namespace

void capture_screen(DisplayEncoder& encoder, bool idle_probe) {
  if (encoder.capture_state == 2) {
    check_capture_size(encoder.width, encoder.height);
    encoder.capture = make_capture_target(static_cast<int>(encoder.width), static_cast<int>(encoder.height));
    encoder.capture_state = 0;
  }
  const Monitor& m = encoder.monitor;
  if (!monitor_unchanged(m)) throw Error(std::string(kMonitorChanged));

  const ScreenDc screen(GetDC(nullptr));
  if (!screen) throw Error("GetDC failed");
  CaptureTarget& target = *encoder.capture;
  BOOL copied = FALSE;
  if (m.width != target.width || m.height != target.height) {
    copied = StretchBlt(target.dc, 0, 0, target.width, target.height, screen.get(), m.left, m.top, m.width,
                        m.height, SRCCOPY);
  } else {
    const std::size_t pixels = static_cast<std::size_t>(target.width) * static_cast<std::size_t>(target.height);
    // The size test comes first because the probe compares against previous at the same offsets. A
    // scaled monitor takes the branch above and is never probed.
    if (idle_probe && encoder.previous.size() == pixels && probed_half_unchanged(encoder, screen.get())) return;
    copied = BitBlt(target.dc, 0, 0, target.width, target.height, screen.get(), m.left, m.top, SRCCOPY);
  }
  if (!copied || !GdiFlush()) fail_capture();
}

}  // namespace qb::screen
