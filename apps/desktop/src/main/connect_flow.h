// One support connection: ConnectOptions in, the signaling connection and the live session run
// until it ends.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "base/secret.h"
#include "boot/enrollment.h"
#include "call/session_queues.h"
#include "call/viewer_link.h"
#include "main/session_loop.h"
#include "profile/device.h"
#include "profile/password.h"

namespace qb::main {

// The installed host's enrollment: its credential is presented as the bearer on the boot path.
using boot::Enrollment;

// What one connection needs. Secrets in it are wiped when it is released.
struct ConnectOptions {
  std::string target;    // operator: access code or fixed PC ID
  std::string server;    // the signaling server address, normalised by the flow
  SecretString password;  // operator: a typed device password, wiped after use
  std::optional<Enrollment> enrollment;              // the installed host's boot path
  std::optional<profile::DeviceIdentity> device;     // a customer PC hosting from the window
  std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
  bool host = false;
  bool fixture = false;
  // Test-server build only: an operator in a console mode measures its connection as the
  // window does and prints every diagnostics line.
  bool console_diagnostics = false;
  // Test-server build only: a console mode's own window for the text clipboard, which the main
  // window is otherwise.
  void* clipboard_window = nullptr;
  std::optional<profile::Password> saved_password;  // operator: saved with the contact
  bool remember_password = false;
};

// Runs one connection to its end: returns for a normal end, throws its failure (NetworkLost and
// OperatorUnavailable bare, so the caller can tell them by type).
// What a connection that reached the loop leaves behind: history, held input (a failed release
// included), peers.
Task<> tear_down_session(call::Session& s);

Task<> run_signaling_session(ConnectOptions options, SessionSender session_tx, SessionReceiver& session_rx,
                             StopReceiver stop, std::optional<WindowContext> window,
                             std::optional<ViewerHandoverSender> viewer);

// The viewer hand-over task: waits for the first received frame and hands the video to the
// viewer thread; tells the session when the viewer is gone.
Task<> hand_over_viewer_frames(std::optional<ViewerHandoverSender> viewer, std::shared_ptr<FrameReceiver> frames,
                               std::shared_ptr<rtc::VideoCounters> counters, WatchReceiver<ViewerDisplay> display,
                               SessionSender session);

}  // namespace qb::main
