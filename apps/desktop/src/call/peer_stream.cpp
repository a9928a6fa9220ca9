/*
 * Tracks what one operator is watching and reports it in the "monitors" message. Choosing a
 * monitor, or a change to the watched one, clears the stream's frame markers and marks the message
 * as due. Building the message only reads the stream, so clearing monitors_dirty is left to the
 * caller.
 */
#include "call/peer_stream.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "call/control_vocabulary.h"

namespace qb::call {

// Any difference in monitor, rate or encoder settings gives another key, and so another encoder.
StreamKey stream_key(const std::string& monitor, const StreamProfile& profile) {
  return StreamKey{monitor, profile.fps, profile.bitrate, profile.settings()};
}

bool PeerStream::struggling(Instant now) const {
  // A stream without RTCP feedback counts as free of loss; the hold below can still mark it as
  // struggling.
  const bool loss = rtcp && rtcp->loss_step.load() != 0;
  return loss || (slow_until() && *slow_until() > now);
}

namespace {

// The picture restarts: the viewer waits for the first frame sent from here on.
void restart_picture(PeerStream& stream) {
  // Until a new first packet sets it, "since" goes out as null.
  stream.since.reset();
  stream.last_timestamp.reset();
  stream.unstamped_input = false;
  stream.monitors_dirty = true;
}

// The result points into the list, so it is valid only while that list is unchanged.
const Monitor* find_monitor(const std::vector<Monitor>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Monitor& m) { return m.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

void select_peer_monitor(PeerStream& stream, const std::string& id) {
  stream.selected = id;
  restart_picture(stream);
}

void reselect_monitor(PeerStream& stream, const std::vector<Monitor>& old_list, const std::vector<Monitor>& new_list) {
  const Monitor* before = find_monitor(old_list, stream.selected);
  const Monitor* after = find_monitor(new_list, stream.selected);
  // The whole Monitor is compared, so the same id with a new size restarts the picture. An equal
  // one keeps its markers, since the frames already sent still match.
  if (before != nullptr && after != nullptr && *before == *after) {
    stream.monitors_dirty = true;
    return;
  }
  // With B selected, going from [A, B] to [A] selects A; an empty list clears the selection.
  if (after == nullptr) stream.selected = new_list.empty() ? std::string() : new_list.front().id;
  restart_picture(stream);
}

// context.monitors must not be null, as it is dereferenced without a check.
std::string monitors_message(const PeerStream& stream, const MonitorsContext& context) {
  using nlohmann::json;
  json items = json::array();
  for (const Monitor& m : *context.monitors) {
    items.push_back({{"height", m.height}, {"id", m.id}, {"primary", m.primary}, {"width", m.width}});
  }
  // Stays null until both the profile and the encode size are known.
  json video;
  if (stream.profile && context.video_size) {
    // Integer division drops the remainder: 2,500,999 bits per second is reported as 2500 kbps.
    video = {{"fps", stream.profile->fps},
             {"height", context.video_size->height},
             {"kbps", stream.profile->bitrate / 1000},
             {"width", context.video_size->width}};
  }
  // Sharp and original both count as sharp here; "quality" still tells them apart.
  const bool sharp = stream.quality == profile::Quality::sharp || stream.quality == profile::Quality::original;
  json m{{"console", context.console},
         {"items", std::move(items)},
         {"oneStep", context.one_step},
         {"paused", context.paused},
         {"quality", quality_to_json(stream.quality)},
         {"selected", stream.selected},
         {"sharp", sharp},
         {"since", stream.since ? json(*stream.since) : json()},
         {"supportMinimized", context.support_minimized == 2 ? json() : json(context.support_minimized == 1)},
         {"tools", true},
         {"type", "monitors"},
         {"video", std::move(video)}};
  return m.dump();
}

}  // namespace qb::call
