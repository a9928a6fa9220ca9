// Only Windows captures through GDI; this tree never makes a capture target, so the type is empty
// and holds no pixels.
#include "screen/display_encoder.h"

namespace qb::screen {

struct CaptureTarget {};

void CaptureTargetDeleter::operator()(CaptureTarget* target) const { delete target; }

std::span<const std::uint32_t> capture_pixels(const CaptureTarget&) { return {}; }

}  // namespace qb::screen
