// The parts of the host's screen cycle that tests drive on their own.
#pragma once

#include <cstddef>

#include "call/peer_stream.h"
#include "screen/display_encoder.h"

namespace qb::call {

struct Session;

// When the encoder's next capture is due after a capture at `capture` that finished at
// `finished`: its frame interval, stretched for a still or idle picture, never past a refine
// keyframe that is due, and pushed back by a slow capture shared by `targets` streams.
void schedule_next_capture(screen::DisplayEncoder& encoder, const Monitor& monitor, Instant capture,
                           std::size_t targets, Instant finished);

// Whether a frame sent to an operator also pushes its file transfers back: a large frame, or an
// operator that reports loss, writes slowly or asked for a keyframe.
bool frame_extends_pacer(bool large, const PeerStream& stream, bool keyframe_soon, Instant now);

// Whether the host's stream towards an operator is idle: the picture of its encoder has not
// changed for 2 s, no input keeps it lively and no refine keyframe is scheduled.
bool stream_quiet(const Session& s, const PeerStream& stream, Instant now);

// Releases every encoder of the session.
void drop_display_encoders(Session& s);

}  // namespace qb::call
