// What the host's screen cycle and its control handler ask of the machine: the monitor list,
// whether a monitor is still what it was, the state of the main window, the encoders and the
// capture, whether a peer connection is up, the control channel, and where input, the pointer
// and the support window's moves go. The session holds one set, the real functions by default;
// tests put fakes in it to run rounds without a desktop, a codec or a network.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "console/console_link.h"
#include "call/support_window.h"
#include "screen/capture.h"
#include "screen/display_encoder.h"
#include "screen/input_desktop.h"
#include "screen/monitors.h"

namespace qb::call {

struct PeerLink;

// True when the monitor at the remembered place still has the remembered id, size and flags.
bool monitor_unchanged(const screen::Monitor& monitor);
// The main window's state: 0 shown, 1 minimized, 2 hidden or disabled.
int probe_window_state(void* window);
// The installed host's link to the desktop service (console::link_desktop_service on Windows).
Task<console::ConsoleLink> open_console_link();
// Posts the pointer message (WM_APP+3) with a virtual-screen point to the main window, which
// shows its pointer ring there.
void post_pointer(void* window, std::int32_t x, std::int32_t y);

struct ScreenDevices {
  std::function<std::vector<screen::Monitor>(bool fixture)> list_monitors = screen::list_monitors;
  std::function<bool(const screen::Monitor&)> monitor_unchanged = call::monitor_unchanged;
  std::function<int(void* window)> probe_window_state = call::probe_window_state;
  std::function<std::unique_ptr<screen::DisplayEncoder>(const screen::Monitor&, screen::EncoderSettings,
                                                        std::uint64_t fps, std::uint64_t bitrate, bool fixture)>
      new_display_encoder = screen::new_display_encoder;
  std::function<screen::Packets(screen::DisplayEncoder&, bool force_keyframe, bool keyframe_soon,
                                std::uint64_t bitrate, screen::Instant, bool paused)>
      capture_monitor = screen::capture_monitor;
  std::function<screen::Packets(screen::DisplayEncoder&, bool force_keyframe, bool keyframe_soon,
                                std::uint64_t bitrate, screen::Instant, bool paused,
                                const screen::DisplayEncoder* source)>
      encode_frame = screen::encode_frame;
  std::function<screen::Packets(screen::DisplayEncoder&, std::span<const std::uint32_t> pixels, bool force_keyframe,
                                bool keyframe_soon, std::uint64_t bitrate, screen::Instant)>
      resample_console_frame = screen::resample_console_frame;
  std::function<bool(const screen::DisplayEncoder&, screen::Instant)> frame_due = screen::frame_due;
  std::function<Task<console::ConsoleLink>()> link_desktop_service = call::open_console_link;
  // The link's peer connection is up.
  std::function<bool(const PeerLink&)> connected = peer_connected;
  // Sends one text on the link's open control channel; false when it is not open or the send fails.
  std::function<bool(PeerLink&, const std::string&)> send_control = send_when_open;
  // Where an operator's input is injected, the customer's main window is driven and the pointer
  // is shown.
  screen::InputDesktop* input_desktop = &screen::system_input_desktop();
  CustomerWindow* customer_window = &system_customer_window();
  std::function<void(void* window, std::int32_t x, std::int32_t y)> post_pointer = call::post_pointer;

  static bool peer_connected(const PeerLink& link);
  static bool send_when_open(PeerLink& link, const std::string& text);
};

}  // namespace qb::call
