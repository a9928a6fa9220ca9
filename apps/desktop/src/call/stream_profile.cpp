/*
 * Turns the state of one viewer's connection into encoder settings. `stream_profile` gathers the
 * inputs from the session and the stream, and `choose_stream_profile` works from those alone: it
 * picks a table row, scales the bitrate to the picture, then applies the caps in order, each to
 * what the step before it left. Back in `stream_profile`, a changed result is stored on the stream
 * and asks for a keyframe. The economy, loss and viewer inputs then also decide how file transfers
 * are held and whether this stream gets priority.
 */
#include "call/stream_profile.h"

#include <algorithm>

#include "call/session_internal.h"

namespace qb::call {
namespace {

using profile::Quality;

struct Row {
  std::uint8_t preset;
  std::uint64_t bitrate;
  std::uint64_t fps;
  bool refine;
};

// Used for levels beyond a table's last row, so the index never runs past it: automatic from level
// 3, sharp and original from level 5.
constexpr Row kReduced{0, 700000, 10, false};

// The row by quality and effective loss level.
Row base_row(Quality q, std::uint64_t level) {
  switch (q) {
    case Quality::automatic: {
      constexpr Row rows[] = {{1, 4500000, 20, true}, {1, 4500000, 13, true}, {1, 3000000, 10, false}};
      return level <= 2 ? rows[level] : kReduced;
    }
    case Quality::sharp: {
      constexpr Row rows[] = {{2, 8000000, 25, true}, {2, 8000000, 16, true}, {2, 5000000, 12, false},
                              {1, 1800000, 10, false}, {1, 1800000, 10, false}};
      return level <= 4 ? rows[level] : kReduced;
    }
    case Quality::original: {
      constexpr Row rows[] = {{3, 14000000, 30, true}, {3, 14000000, 20, true}, {3, 9000000, 15, false},
                              {2, 4000000, 10, false}, {1, 1800000, 10, false}};
      return level <= 4 ? rows[level] : kReduced;
    }
    default: {
      constexpr Row rows[] = {{0, 1600000, 10, false}, {0, 1600000, 6, false}, {0, 1000000, 6, false}};
      return level <= 2 ? rows[level] : Row{0, 700000, 6, false};
    }
  }
}

// What a full picture of the preset's size limit is worth.
std::uint64_t preset_reference(std::uint8_t preset) {
  constexpr std::uint64_t references[] = {1600000, 4500000, 8000000, 14000000};
  return references[std::min<std::uint8_t>(preset, 3)];
}

// Setting 6 outright never raises the rate: no table row is below 6, and the viewer limits stop at
// 8.
void economy_cap(StreamProfile& p) {
  p.bitrate = std::min<std::uint64_t>(p.bitrate, 420000);
  p.fps = 6;
  p.constant_rate = true;
  p.refine = false;
}

void controller_cap(StreamProfile& p) {
  p.bitrate = std::min<std::uint64_t>(p.bitrate, 2240000);
  p.constant_rate = true;
}

}  // namespace

// The segments meet at their limits, so the estimate has no jumps: 921600 pixels give 2800000 and
// 2073600 give 4500000. Multiplying before dividing keeps precision: 1440000 pixels give 2800000 +
// 518400 * 1700000 / 1152000 = 3565000.
std::uint64_t size_estimate(std::uint64_t p) {
  if (p <= 921600) return 500000 + p * 2300000 / 921600;
  if (p <= 2073600) return 2800000 + (p - 921600) * 1700000 / 1152000;
  if (p <= 3686400) return 4500000 + (p - 2073600) * 3500000 / 1612800;
  return 8000000 + (p - 3686400) * 6000000 / 4608000;
}

StreamProfile choose_stream_profile(const ProfileInputs& in) {
  // Inside the economy window only heavy loss counts.
  const std::uint64_t level = in.economy && in.loss < 3 ? 0 : in.loss;
  // No other path yields 1 fps, so `stream_profile` can tell from that rate that a stream was
  // hidden or shown again.
  if (in.hidden) return StreamProfile{1, 180000, 0, false, false};

  Quality q = in.quality;
  // The console desktop is never streamed above the 1080p limit.
  if (in.console_host && (q == Quality::sharp || q == Quality::original)) q = Quality::automatic;
  const Row row = base_row(q, level);
  StreamProfile p{row.fps, row.bitrate, row.preset, row.refine, false};

  const screen::EncodeSize size = screen::encode_size(in.monitor, p.preset);
  std::uint64_t estimate = size_estimate(size.width * size.height);
  // Brings the estimate to preset 0's scale: 921600 pixels give 2800000 * 4 / 7 = 1600000, its
  // full reference.
  if (p.preset == 0) estimate = estimate * 4 / 7;
  const std::uint64_t reference = preset_reference(p.preset);
  // Only ever scales down, since the factor stops at 1: a 4500000 row of preset 1 with a
  // 921600-pixel picture becomes 2800000.
  p.bitrate = p.bitrate * std::min(estimate, reference) / reference;

  if (in.viewers >= 3 && p.preset == 1) {
    if (in.controller) {
      p.bitrate = p.bitrate * 4 / 5;
    } else {
      p.fps = std::min<std::uint64_t>(p.fps, 8);
      // The floor lifts a small share, such as 900000 * 3 / 20 = 135000, to 160000; the outer min
      // keeps it from raising the bitrate itself.
      p.bitrate = std::min(p.bitrate, std::max<std::uint64_t>(p.bitrate * 3 / 20, 160000));
    }
    p.constant_rate = true;
  } else if (in.viewers >= 3) {
    if (!in.controller) {
      p.fps = std::min<std::uint64_t>(p.fps, 15);
      p.bitrate = p.bitrate * 80 / 100;
    }
  } else if (in.viewers == 2 && !in.controller) {
    p.fps = std::min<std::uint64_t>(p.fps, 15);
    p.bitrate = p.bitrate * 90 / 100;
  }

  // Tests the requested quality, not `q`: a console host skips the delay and loss steps and gets
  // only the economy caps.
  if (in.quality == Quality::automatic && !in.console_host) {
    if (!in.controller) {
      if (in.economy) economy_cap(p);
    } else {
      if (level < 3) {
        if (in.delay >= 4) {
          // A lagging decoder gets a small picture it can keep up with.
          p.bitrate = std::min<std::uint64_t>(p.bitrate, 1600000);
          p.fps = 15;
          p.refine = true;
          p.preset = 0;
        } else if (level == 1) {
          // The controller gets more pictures than its row holds, 20 instead of 13 (or of 10 at
          // level 2), under a lower bitrate ceiling.
          p.bitrate = std::min<std::uint64_t>(p.bitrate, 3000000);
          p.fps = 20;
        } else if (level == 2) {
          p.bitrate = std::min<std::uint64_t>(p.bitrate, 2000000);
          p.fps = 20;
        }
      }
      if (in.economy) controller_cap(p);
    }
  } else if (in.economy) {
    if (in.controller) {
      controller_cap(p);
    } else {
      economy_cap(p);
    }
  }
  return p;
}

// Without economy or loss, two viewers and no slowness give none, but three give false, so the
// caller still sets the pacers.
std::optional<bool> transfer_hold(bool economy, std::uint64_t loss, bool slow, std::size_t viewers) {
  if (economy || loss != 0) return true;
  if (viewers <= 2 && !slow) return std::nullopt;
  return slow;
}

StreamProfile stream_profile(Session& s, const std::string& id, PeerStream& stream, const Monitor& monitor,
                             std::size_t viewers, bool economy, std::optional<StreamKey>& priority) {
  const Instant now = s.now();
  const bool controller = s.control_holder == id;
  ProfileInputs in;
  in.quality = stream.quality;
  in.loss = stream.rtcp ? stream.rtcp->loss_step.load() : 0;
  in.delay = stream.trend.delay_level;
  in.hidden = stream.hidden;
  in.viewers = viewers;
  in.controller = controller;
  in.economy = economy;
  in.console_host = s.console_host;
  in.monitor = monitor;
  const StreamProfile p = choose_stream_profile(in);

  // A reference, not a copy: both comparisons must come before the assignment, which changes what
  // `old` reads.
  const std::optional<StreamProfile>& old = stream.profile;
  if (!old || old->preset != p.preset || (old->fps == 1) != (p.fps == 1)) {
    stream.since.reset();
    stream.last_timestamp.reset();
  }
  if (!old || *old != p) {
    stream.profile = p;
    stream.keyframe_needed = true;
    stream.monitors_dirty = true;
  }

  const bool slow = stream.slow_until() && *stream.slow_until() > now;
  const std::optional<bool> hold = transfer_hold(economy, in.loss, slow, viewers);
  // Loses no priority: none is returned only for two viewers or fewer, and priority needs three.
  if (!hold) return p;
  hold_transfer_pacers(s, id, *hold, controller);
  if (viewers >= 3 && !s.paused && controller && !stream.hidden && s.controller_priority_until &&
      *s.controller_priority_until > now) {
    priority = stream_key(stream.selected, p);
  }
  return p;
}

}  // namespace qb::call
