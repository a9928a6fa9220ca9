// The main window: the customer's and the operator's graphical face, run on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime.h"
#include "base/secret.h"
#include "call/session_queues.h"
#include "call/snapshot.h"
#include "profile/device.h"

namespace qb::window {

// What one connection of the window's session needs; the program turns it into its connection
// options.
struct SessionRequest {
  bool host = false;
  std::string target;  // operator: the access code or fixed PC ID
  std::string server;  // origin text of the signaling server
  SecretString password;
  std::optional<profile::DeviceIdentity> device;  // host
  std::optional<profile::Password> saved_password;  // operator: kept with the contact
  bool remember_password = false;                   // operator: keep the typed one with the contact
  std::string label;                                // operator: how the viewer names the PC
};

// Runs one connection of the window's session to its end (throws its failure). The snapshot cell
// is the one the window reads; `stopper` ends the session (the viewer's close); `window` is the
// main window's handle.
using SessionRunner = std::function<Task<>(SessionRequest request, call::SessionSender commands,
                                           call::SessionReceiver& queue, StopReceiver stop, StopSender stopper,
                                           std::shared_ptr<WatchSender<call::SessionSnapshot>> snapshots,
                                           void* window)>;

struct MainWindowSetup {
  Executor runtime;
  bool start_hosting = false;  // no argument or --tray: host at once
  bool tray = false;           // the installed host started hidden
  bool installed = false;      // the installed host's executable
  std::string server;          // the built-in signaling server address
  SessionRunner run_session;
  // Writes the open-source notices archive as a new file at the path (UTF-8); throws its Error.
  std::function<void(const std::string&)> save_notices;
};

// Runs the main window and its message loop until the window ends. Throws on a start-up failure.
void run_main_window(const MainWindowSetup& setup);

}  // namespace qb::window
