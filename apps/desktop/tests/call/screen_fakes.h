// A video track, an encoder factory, a capture and a peer-connection state that the host's
// screen cycle can run against without a desktop, a codec or a network.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "call/peer_stream.h"
#include "call/session.h"

namespace qb::call::testing {

// Splits a frame into packets of `chunk` payload bytes behind a 12-byte RTP header that carries
// the current timestamp; counts the writes and can fail them.
class FakeTrack final : public VideoTrack {
 public:
  explicit FakeTrack(std::uint32_t first_timestamp = 1000, std::size_t chunk = 1000)
      : timestamp(first_timestamp), chunk(chunk) {}

  void advance(std::uint32_t ticks) override {
    timestamp += ticks;
    advances.push_back(ticks);
  }
  std::vector<std::vector<std::uint8_t>> packetize(std::span<const std::uint8_t> frame) override {
    std::vector<std::vector<std::uint8_t>> packets;
    for (std::size_t at = 0; at < frame.size(); at += chunk) {
      std::vector<std::uint8_t> p = {0x80, 96, 0, 0};
      for (int shift : {24, 16, 8, 0}) p.push_back(static_cast<std::uint8_t>(timestamp >> shift));
      p.insert(p.end(), {0, 0, 0, 1});
      const std::size_t n = std::min(chunk, frame.size() - at);
      p.insert(p.end(), frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + n));
      packets.push_back(std::move(p));
    }
    return packets;
  }
  void write(std::span<const std::uint8_t> packet) override {
    if (fail_after && written.size() >= *fail_after) throw Error("track closed");
    written.emplace_back(packet.begin(), packet.end());
    if (on_write) on_write();
  }

  // The timestamps of the packets written, in order.
  std::vector<std::uint32_t> timestamps() const {
    std::vector<std::uint32_t> out;
    for (const auto& p : written) out.push_back(std::uint32_t(p[4]) << 24 | std::uint32_t(p[5]) << 16 | std::uint32_t(p[6]) << 8 | p[7]);
    return out;
  }

  std::uint32_t timestamp;
  std::size_t chunk;
  std::vector<std::uint32_t> advances;
  std::vector<std::vector<std::uint8_t>> written;
  std::optional<std::size_t> fail_after;
  std::function<void()> on_write;
};

// A VP8 key frame of `size` bytes (frame tag with the key bit clear and the start code).
inline std::vector<std::uint8_t> key_frame(std::size_t size) {
  std::vector<std::uint8_t> f(size, 0x55);
  f[0] = 0x10;
  f[3] = 0x9D;
  f[4] = 0x01;
  f[5] = 0x2A;
  return f;
}
inline std::vector<std::uint8_t> delta_frame(std::size_t size) {
  std::vector<std::uint8_t> f(size, 0x55);
  f[0] = 0x11;
  return f;
}

// One capture or encode call as the round made it.
struct CaptureCall {
  std::string monitor;
  std::uint64_t bitrate = 0;
  bool force_keyframe = false;
  bool keyframe_soon = false;
  bool paused = false;
  bool from_source = false;
};

// The machine as the screen cycle sees it, with everything it was asked recorded.
struct FakeScreen {
  explicit FakeScreen(Session& s) {
    ScreenDevices& d = s.screen_devices;
    d.list_monitors = [this](bool) {
      ++list_reads;
      if (list_fails) throw Error("Windows 모니터 목록을 읽을 수 없습니다.");
      return monitors;
    };
    d.monitor_unchanged = [this](const Monitor& m) { return !changed_monitors.contains(m.id); };
    d.probe_window_state = [this](void*) { return window_state; };
    d.new_display_encoder = [this](const Monitor& m, screen::EncoderSettings settings, std::uint64_t fps,
                                   std::uint64_t bitrate, bool fixture) {
      ++encoders_made;
      auto e = std::make_unique<screen::DisplayEncoder>();
      e->monitor = m;
      e->settings = settings;
      e->fps = fps;
      e->bitrate = bitrate;
      e->fixture = fixture;
      const screen::EncodeSize size = screen::encode_size(m, settings.preset);
      e->width = size.width;
      e->height = size.height;
      return e;
    };
    d.capture_monitor = [this](screen::DisplayEncoder& e, bool force, bool soon, std::uint64_t bitrate,
                               screen::Instant, bool paused) {
      calls.push_back({e.monitor.id, bitrate, force, soon, paused, false});
      if (capture_fails) throw Error("화면 캡처 실패");
      return frame;
    };
    d.encode_frame = [this](screen::DisplayEncoder& e, bool force, bool soon, std::uint64_t bitrate, screen::Instant,
                            bool paused, const screen::DisplayEncoder* source) {
      calls.push_back({e.monitor.id, bitrate, force, soon, paused, source != nullptr});
      return frame;
    };
    d.frame_due = [](const screen::DisplayEncoder&, screen::Instant) { return true; };
    d.connected = [this](const PeerLink& link) { return connected.contains(&link); };
    d.send_control = [this](PeerLink& link, const std::string& text) {
      if (closed.contains(&link)) return false;
      sent[&link].push_back(text);
      return true;
    };
  }

  std::vector<Monitor> monitors = screen::fixture_monitors();
  bool list_fails = false;
  int list_reads = 0;
  std::set<std::string> changed_monitors;
  int window_state = 0;
  int encoders_made = 0;
  bool capture_fails = false;
  screen::Packets frame = {std::vector<std::uint8_t>(300, 1)};
  std::vector<CaptureCall> calls;
  std::set<const PeerLink*> connected;
  std::set<const PeerLink*> closed;
  std::map<const PeerLink*, std::vector<std::string>> sent;
};

}  // namespace qb::call::testing
