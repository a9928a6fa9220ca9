// The test-server build's measuring operator ("diagnose-join") has no viewer window: this
// thread decodes every frame handed to it, counts it as the viewer does, and prints a line
// whenever the picture's size or its colours change: "PICTURE <w>x<h> <left> <right>", the
// colours (0xRRGGBB) in the middle of the picture's left and right halves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/runtime.h"
#include "call/session_queues.h"
#include "call/viewer_link.h"

namespace qb::main {

// Starts the thread; returns the sending end of its hand-over channel. The thread is never joined.
ViewerHandoverSender spawn_diagnostic_viewer(SessionSender session);

// The BT.601 limited-range colour (0x00RRGGBB) of one I420 sample.
std::uint32_t i420_colour(std::uint8_t y, std::uint8_t u, std::uint8_t v);

}  // namespace qb::main
