// The screen read of capture_monitor, once the pause picture and the fixture pattern are ruled
// out: when half a screen will do, the encode sizes a target may have, and the platform's read.
#pragma once

#include <cstdint>

#include "screen/display_encoder.h"

namespace qb::screen {

// Whether this capture may read only half of the screen: the stream has been still for 2 s with
// no keyframe wanted, no input hold, no refine pending, and it has encoded before.
bool idle_probe_allowed(const DisplayEncoder& encoder, bool force_keyframe, bool keyframe_soon, Instant now);

// The encode sizes a capture target can have; throws the condition failure otherwise.
void check_capture_size(std::uint64_t width, std::uint64_t height);

// Reads the encoder's monitor into its capture target, making the target first when there is
// none (capture_state 2). With `idle_probe` the half that capture_state names is read and the
// full read is skipped when it equals `previous`. Throws the GDI failure texts, "모니터 구성이
// 변경되었습니다." or "화면 캡처 실패"; the native tree has no screen and always throws.
void capture_screen(DisplayEncoder& encoder, bool idle_probe);

}  // namespace qb::screen
