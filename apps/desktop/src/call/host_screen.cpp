#include "call/host_screen.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/error.h"
#include "call/frame_delivery.h"
#include "call/messages.h"
#include "call/session_internal.h"
#include "call/stream_profile.h"

namespace qb::call {

using namespace std::chrono_literals;

void schedule_next_capture(screen::DisplayEncoder& e, const Monitor& monitor, Instant capture, std::size_t targets,
                           Instant finished) {
  const Instant t = capture;
  const double frame_seconds = 1.0 / static_cast<double>(std::max<std::uint64_t>(e.fps, 1));
  auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame_seconds));
  const bool held = e.hold_until && *e.hold_until > t;
  if (!e.last_was_update && !e.keyframe_pending && !held) {
    // A picture that stopped changing is looked at less often; an unscaled GDI capture is cheap
    // enough to look twice as often.
    std::optional<Clock::duration> floor;
    if (e.last_change && t - *e.last_change >= 2s && !e.refine_due) {
      const bool unscaled = e.capture_state != 2 && e.width == static_cast<std::uint64_t>(monitor.width) &&
                            e.height == static_cast<std::uint64_t>(monitor.height);
      floor = unscaled ? 180ms : 360ms;
    } else if (e.last_change && t - *e.last_change >= 150ms) {
      floor = 100ms;
    } else if (e.refine_active) {
      floor = 100ms;
    }
    if (floor && interval <= *floor) interval = *floor;
  }
  Instant next = (e.next_capture ? std::min(t, *e.next_capture) : t) + interval;
  if (e.refine_due && *e.refine_due > t) next = std::min(next, *e.refine_due);
  const auto spent = finished - t;
  // A slow capture shared by several streams pushes the next one back.
  const double factor = 1.25 * static_cast<double>(targets);
  const Instant backoff = t + std::chrono::duration_cast<Clock::duration>(spent * factor);
  e.next_capture = std::max({next, backoff, t + 5ms});
}

bool frame_extends_pacer(bool large, const PeerStream& stream, bool keyframe_soon, Instant now) {
  const bool loss = stream.rtcp && stream.rtcp->loss_step.load() != 0;
  const bool slow = stream.slow_until() && *stream.slow_until() > now;
  return large || loss || slow || keyframe_soon;
}

bool stream_quiet(const Session& s, const PeerStream& stream, Instant now) {
  if (stream.hidden || !stream.profile) return false;
  auto it = s.display_encoders.find(stream_key(stream.selected, *stream.profile));
  if (it == s.display_encoders.end()) return false;
  const screen::DisplayEncoder& e = *it->second;
  if (!e.last_change || *e.last_change > now || now - *e.last_change < 2s) return false;
  return (!e.hold_until || *e.hold_until <= now) && !e.refine_due;
}

void drop_display_encoders(Session& s) {
  for (auto& [key, encoder] : s.display_encoders) screen::drop_display_encoder(std::move(encoder));
  s.display_encoders.clear();
}

bool host_screen_armed(const Session& s) {
  if (!s.is_host || !s.display_encoders.empty()) return s.is_host;
  return std::any_of(s.participants.begin(), s.participants.end(),
                     [](const auto& p) { return p.second.link || p.second.challenge; });
}

namespace {

// A frame this long or longer pushes every receiver's file transfer back.
constexpr std::size_t kLargeFrame = 32768;
constexpr auto kFramePacing = 250ms;
constexpr auto kEconomyWindow = 25s;
constexpr std::uint64_t kMonitorRefreshRounds = 100;

// One operator that receives a stream this round.
struct Target {
  Participant* peer;
  PeerLink* link;
  PeerStream* stream;
};

bool connected(const Session& s, const PeerLink& link) { return s.screen_devices.connected(link); }

PeerStream* stream_of(Participant& p) { return p.link && p.link->stream ? p.link->stream.get() : nullptr; }

const Monitor* find_monitor(const std::vector<Monitor>& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Monitor& m) { return m.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Challenges nobody answered within the answer time end with "auth-failed"; when the signaling
// queue has no room the message is lost, the challenge ends all the same.
void expire_challenges(Session& s, Instant now) {
  std::vector<std::string> expired;
  for (const auto& [id, peer] : s.participants) {
    if (peer.challenge && !proof_in_time(peer.challenge->issued, now)) expired.push_back(id);
  }
  for (const auto& id : expired) {
    s.participants.at(id).challenge.reset();
    forget_unadmitted(s, id);
    (void)s.signaling.try_send(msg::auth_failed(id));
  }
}

// Operators are told whether the customer's main window can be seen (they may move it); while
// the customer has a question or a dialog in front of it, or support is paused, that is unknown.
void probe_main_window(Session& s) {
  if (s.console_host || s.fixture || s.clipboard_window == nullptr) return;
  const bool customer_busy = s.local_dialog_open || s.paused || customer_asked(s);
  const int state = customer_busy ? 2 : s.screen_devices.probe_window_state(s.clipboard_window);
  if (state == s.support_minimized) return;
  s.support_drag = {};
  s.support_minimized = state;
  for (auto& [id, peer] : s.participants) {
    if (PeerStream* stream = stream_of(peer)) stream->monitors_dirty = true;
  }
}

// The console desktop's one display, as the desktop service's link shows it now.
std::vector<Monitor> console_candidate(const Session& s) {
  if (!s.console_link) throw Error("로컬 콘솔 연결이 종료되었습니다.");
  if (s.console_link->client.finished()) throw NetworkLost();
  std::vector<Monitor> candidate = console::console_monitors(*s.console_link);
  if (candidate[0].width < 2 || candidate[0].height < 2) throw NetworkLost();
  return candidate;
}

// Re-reads the local monitor list every hundredth round (the console display every round); a
// changed list releases held input, moves operators whose monitor went or changed, and drops the
// encoders of those monitors.
void refresh_monitors(Session& s, std::uint64_t round) {
  std::vector<Monitor> candidate;
  if (s.console_host) {
    candidate = console_candidate(s);
  } else {
    if (round % kMonitorRefreshRounds != 0) return;
    try {
      candidate = s.screen_devices.list_monitors(s.fixture);
    } catch (const Error&) {
      return;  // the old list stays until a later read works
    }
  }
  if (candidate == s.monitors) return;
  release_input(s);
  for (auto& [id, peer] : s.participants) {
    if (PeerStream* stream = stream_of(peer)) reselect_monitor(*stream, s.monitors, candidate);
  }
  s.monitors = std::move(candidate);
  screen::retain_current_displays(s.display_encoders, s.monitors);
}

// Opens the economy window when, with several viewers, several of them (or the controller)
// struggle; returns whether it is open now.
bool update_economy(Session& s, std::size_t viewers, Instant now) {
  if (viewers < 2) {
    s.economy_until.reset();
    return false;
  }
  std::size_t struggling = 0;
  bool controller_struggles = false;
  for (auto& [id, peer] : s.participants) {
    const PeerStream* stream = stream_of(peer);
    if (stream == nullptr || stream->hidden || !stream->struggling(now)) continue;
    ++struggling;
    if (s.control_holder == id) controller_struggles = true;
  }
  if (struggling >= 2 || controller_struggles) s.economy_until = now + kEconomyWindow;
  return s.economy_until && now < *s.economy_until;
}

const screen::DisplayEncoder* find_encoder(const Session& s, const StreamKey& key) {
  auto it = s.display_encoders.find(key);
  return it == s.display_encoders.end() ? nullptr : it->second.get();
}

// Captures (or reuses) and encodes one stream's frame; nothing when the stream is not due.
struct Capture {
  bool due = false;
  bool used_source = false;
  bool keyframe_soon = false;
  screen::Packets packets;
};

Capture capture_stream(Session& s, screen::DisplayEncoder& encoder, const StreamKey& key,
                       const std::vector<Target>& receivers, const std::vector<StreamKey>& sources, Instant t) {
  Capture out;
  const bool force_keyframe = std::any_of(receivers.begin(), receivers.end(), [](const Target& r) {
    return !r.stream->since || r.stream->keyframe_needed;
  });
  const bool asked = std::any_of(receivers.begin(), receivers.end(), [](const Target& r) {
    return r.stream->rtcp && r.stream->rtcp->keyframe_requested.load() != 0;
  });
  if (!force_keyframe && encoder.next_capture && t < *encoder.next_capture && !asked) return out;
  out.due = true;
  for (const Target& r : receivers) {
    if (r.stream->rtcp && r.stream->rtcp->take_keyframe_request()) out.keyframe_soon = true;
  }
  ScreenDevices& dev = s.screen_devices;
  if (s.paused) {
    out.packets = dev.capture_monitor(encoder, force_keyframe, out.keyframe_soon, key.bitrate, t, true);
    return out;
  }
  for (const StreamKey& source_key : sources) {
    const screen::DisplayEncoder* source = find_encoder(s, source_key);
    if (source_key.monitor != key.monitor || source == nullptr || source->width != encoder.width ||
        source->height != encoder.height) {
      continue;
    }
    if (source->monitor != encoder.monitor || source->paused) throw Error("화면 구성이 변경되었습니다.");
    out.packets = dev.encode_frame(encoder, force_keyframe, out.keyframe_soon, encoder.bitrate, t, false, source);
    out.used_source = true;
    return out;
  }
  if (s.console_link) {
    // A picture of another size than the display (a new generation on its way) waits for the
    // display list to follow.
    const console::ConsoleFrame frame = s.console_link->frames.get();
    if (!frame.live || !frame.pixels || frame.width != static_cast<std::uint64_t>(encoder.monitor.width) ||
        frame.height != static_cast<std::uint64_t>(encoder.monitor.height)) {
      out.due = false;
      return out;
    }
    out.packets = dev.resample_console_frame(encoder, *frame.pixels, force_keyframe, out.keyframe_soon, key.bitrate, t);
    return out;
  }
  if (s.console_host) throw Error("Condition failed: `!self.console_host`");
  out.packets = dev.capture_monitor(encoder, force_keyframe, out.keyframe_soon, key.bitrate, t, false);
  return out;
}

// Sends "monitors" to every operator whose view changed; a failed send is tried next round.
void send_monitor_lists(Session& s) {
  MonitorsContext context;
  context.monitors = &s.monitors;
  context.paused = s.paused;
  context.one_step = s.window_session && !s.console_host && !s.fixture && !s.remote_console;
  context.console = s.console_host;
  context.support_minimized = s.support_minimized;
  for (auto& [id, peer] : s.participants) {
    PeerStream* stream = stream_of(peer);
    if (stream == nullptr || !stream->monitors_dirty) continue;
    context.video_size.reset();
    if (stream->profile) {
      if (const screen::DisplayEncoder* e = find_encoder(s, stream_key(stream->selected, *stream->profile))) {
        context.video_size = screen::EncodeSize{e->width, e->height};
      }
    }
    if (s.screen_devices.send_control(*peer.link, monitors_message(*stream, context))) stream->monitors_dirty = false;
  }
}

}  // namespace

Task<> run_host_screen(Session& s) {
  expire_challenges(s, s.now());

  if (std::none_of(s.participants.begin(), s.participants.end(),
                   [&](const auto& p) { return p.second.link && connected(s, *p.second.link); })) {
    drop_display_encoders(s);
    co_return;
  }

  probe_main_window(s);
  const std::uint64_t round = s.round++;
  refresh_monitors(s, round);

  const Instant now = s.now();
  std::size_t viewers = 0;
  for (auto& [id, peer] : s.participants) {
    const PeerStream* stream = stream_of(peer);
    if (stream != nullptr && !stream->hidden && connected(s, *peer.link)) ++viewers;
  }
  const bool economy = update_economy(s, viewers, now);

  std::map<StreamKey, std::vector<Target>> targets;
  std::optional<StreamKey> priority;
  for (auto& [id, peer] : s.participants) {
    PeerStream* stream = stream_of(peer);
    if (stream == nullptr || !connected(s, *peer.link)) continue;
    const Monitor* monitor = find_monitor(s.monitors, stream->selected);
    if (monitor == nullptr) continue;
    const StreamProfile profile = stream_profile(s, id, *stream, *monitor, viewers, economy, priority);
    targets[stream_key(stream->selected, profile)].push_back(Target{&peer, &*peer.link, stream});
  }

  for (auto it = s.display_encoders.begin(); it != s.display_encoders.end();) {
    if (targets.contains(it->first)) {
      ++it;
      continue;
    }
    screen::drop_display_encoder(std::move(it->second));
    it = s.display_encoders.erase(it);
  }

  ScreenDevices& dev = s.screen_devices;
  std::vector<StreamKey> sources;
  for (const auto& [key, receivers] : targets) {
    if (priority && *priority != key) continue;
    const Monitor* monitor = find_monitor(s.monitors, key.monitor);
    if (monitor == nullptr) continue;
    auto slot = s.display_encoders.find(key);
    if (slot == s.display_encoders.end()) {
      auto made = dev.new_display_encoder(*monitor, key.settings, key.fps, key.bitrate, s.fixture);
      slot = s.display_encoders.emplace(key, std::move(made)).first;
    }
    screen::DisplayEncoder& encoder = *slot->second;
    if (s.paused && !s.fixture && !dev.monitor_unchanged(*monitor)) continue;

    const Instant t = s.now();
    Capture capture;
    std::optional<Error> failure;
    try {
      capture = capture_stream(s, encoder, key, receivers, sources, t);
    } catch (const Error& e) {
      failure = e;
      capture.due = true;
    }
    if (!capture.due) continue;
    schedule_next_capture(encoder, *monitor, t, targets.size(), s.now());
    if (failure) {
      // A monitor that changed under the stream is caught up with by the next list refresh.
      if (s.console_host || s.fixture || dev.monitor_unchanged(*monitor)) throw *failure;
      continue;
    }
    if (targets.size() >= 2 && !s.console_host && !s.paused && !capture.used_source && dev.frame_due(encoder, t)) {
      sources.push_back(key);
    }
    const bool large = std::any_of(capture.packets.begin(), capture.packets.end(),
                                   [](const auto& sample) { return sample.size() >= kLargeFrame; });
    for (const Target& r : receivers) {
      if (frame_extends_pacer(large, *r.stream, capture.keyframe_soon, s.now())) {
        extend_transfer_pacers(s, *r.peer, kFramePacing);
      }
      co_await deliver_samples(*r.stream, capture.packets, t, s.clock);
    }
  }

  send_monitor_lists(s);
}

}  // namespace qb::call
