/*
 * Connects the main window to the signaling session code. run_main_window fills a setup and hands
 * it to the window, with run_window_connection as the function that runs a session. Each call of
 * that function turns one request into connect options, starts a viewer thread only for an
 * operator, and then awaits the session to its end.
 */
#include "main/main_window_entry_win.h"

#include <windows.h>

#include "main/connect_flow.h"
#include "main/notices_archive.h"
#include "main/signaling_url.h"
#include "main/startup.h"
#include "main/viewer_thread_win.h"
#include "window/main_window_win.h"

namespace qb::main {
namespace {

Task<> run_window_connection(window::SessionRequest request, SessionSender commands, SessionReceiver& queue,
                             StopReceiver stop, StopSender stopper,
                             std::shared_ptr<WatchSender<call::SessionSnapshot>> snapshots, void* hwnd) {
  ConnectOptions options;
  options.host = request.host;
  options.target = std::move(request.target);
  options.server = std::move(request.server);
  options.password = std::move(request.password);
  options.device = std::move(request.device);
  options.saved_password = std::move(request.saved_password);
  options.remember_password = request.remember_password;
  std::optional<ViewerHandoverSender> viewer;
  if (!options.host) {
    // request.target is already moved out, so an empty label falls back to options.target. The
    // subscription has to be taken here, before snapshots is moved into the window context.
    viewer = spawn_viewer_thread(request.label.empty() ? options.target : request.label, commands, stopper, static_cast<HWND>(hwnd), snapshots->subscribe());
  }
  WindowContext window{std::move(snapshots), hwnd};
  co_await run_signaling_session(std::move(options), std::move(commands), queue, std::move(stop), std::move(window),
                                 std::move(viewer));
}

}  // namespace

void run_main_window(Executor runtime, bool host_now, bool tray) {
  window::MainWindowSetup setup;
  setup.runtime = std::move(runtime);
  setup.start_hosting = host_now;
  setup.tray = tray;
  setup.installed = is_installed_host_exe();
  setup.server = builtin_signaling_url();
  setup.run_session = run_window_connection;
  setup.save_notices = [](const std::string& path) { save_notices_archive(path); };
  window::run_main_window(setup);
}

}  // namespace qb::main
