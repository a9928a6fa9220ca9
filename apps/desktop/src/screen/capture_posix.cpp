#include "base/error.h"
#include "screen/capture.h"
#include "screen/capture_target.h"

namespace qb::screen {

// This tree has no GDI and no screen to read; sessions here run on the fixture pattern or on
// console frames.
void capture_screen(DisplayEncoder& encoder, bool) {
  if (encoder.capture_state == 2) check_capture_size(encoder.width, encoder.height);
  throw Error(std::string(kCaptureFailed), "GDI screen capture exists only in the Windows build");
}

}  // namespace qb::screen
