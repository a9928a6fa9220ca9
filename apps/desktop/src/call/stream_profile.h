// How one operator's video is made each round: a row chosen by the operator's quality and the
// loss it reports, scaled to the monitor's size, then held down when several operators share
// the host, when the controller's decoder lags, and while the economy window is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "call/peer_stream.h"
#include "profile/quality.h"

namespace qb::call {

struct Session;

// Everything the profile of one operator depends on.
struct ProfileInputs {
  profile::Quality quality = profile::Quality::eco;
  std::uint64_t loss = 0;   // RTCP loss level, 0 to 5
  std::uint8_t delay = 0;   // delay level of the pings, 0 to 6
  bool hidden = false;      // the operator's viewer is hidden
  std::size_t viewers = 0;  // connected, visible viewers of the whole host
  bool controller = false;
  bool economy = false;
  bool console_host = false;
  Monitor monitor;  // the watched monitor
};

// The bitrate a picture of `pixels` pixels is worth (piecewise linear, integer arithmetic).
std::uint64_t size_estimate(std::uint64_t pixels);

StreamProfile choose_stream_profile(const ProfileInputs& in);

// Whether the file transfers to this operator are held back this round: none when they are
// left alone, else whether the pacer's hold closes as well as its window.
std::optional<bool> transfer_hold(bool economy, std::uint64_t loss, bool slow, std::size_t viewers);

// The profile of participant `id` (whose stream is `stream` and watches `monitor`) for this
// round: stores a changed profile (restarting the picture where the viewer must wait for a new
// size or rate), holds back its file transfers where it struggles, and makes its stream the
// round's only one (`priority`) while a freshly granted controller shares the host with two more.
StreamProfile stream_profile(Session& s, const std::string& id, PeerStream& stream, const Monitor& monitor,
                             std::size_t viewers, bool economy, std::optional<StreamKey>& priority);

}  // namespace qb::call
