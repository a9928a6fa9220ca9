// One support connection: ConnectOptions in, the signaling connection and the live session run
// until it ends.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "base/secret.h"
#include "main/session_queues.h"
#include "main/viewer_handover.h"

namespace qb::main {

// What one connection needs.
struct ConnectOptions {
  std::string target;    // operator: access code or fixed PC ID
  std::string server;    // the signaling server address, normalised by the flow
  SecretBytes password;  // operator: a typed device password, wiped after use
  std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
  bool host = false;
  bool fixture = false;
  bool remember_password = false;
};

// Runs one connection to its end; throws its failure (NetworkLost and OperatorUnavailable bare).
Task<> run_signaling_session(ConnectOptions options, SessionSender session_tx, SessionReceiver session_rx,
                             StopReceiver stop, std::optional<ViewerHandoverSender> viewer);

}  // namespace qb::main
