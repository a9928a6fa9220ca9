/*
 * Runs the viewer window on a detached thread of its own. The thread blocks until a first stream
 * arrives, creates the window, then alternates between running a stream and a waiting loop that
 * keeps pumping messages until the next one. Closing the window signals `closed`; a hand-over
 * channel that is drained and has no senders ends the thread without that signal. Exceptions are
 * turned into a `ViewerFailed` event for the session.
 */
#include <shellapi.h>

#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "base/error.h"
#include "main/viewer_loop_win.h"
#include "main/viewer_thread_win.h"
#include "viewer/frame_window_win.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_window_win.h"

namespace qb::main {
namespace {

// Just under 60 updates a second: 1,000,000,000 / 16,666,668.
constexpr std::chrono::nanoseconds kUpdateInterval{16'666'668};
constexpr std::chrono::milliseconds kRestartPoll{32};

// Marks the viewer closed for the session (it ends a console join).
void mark_closed(StopSender& closed) { closed.send(true); }

void run_viewer_windows(const std::string& name, SessionSender& session, StopSender& closed,
                        ViewerHandoverReceiver& handover, HWND main_window,
                        std::optional<WatchReceiver<call::SessionSnapshot>>& snapshot) {
  std::string title = viewer::base_title(name);
  auto stream = handover.recv_blocking();
  if (!stream) return;  // the session ended before any picture: no window at all
  const bool ui = main_window != nullptr;
  viewer::FrameWindow window(title, ui ? 1280 : 960, ui ? 720 : 540);
  if (ui) {
    DragAcceptFiles(window.hwnd(), TRUE);
    if (!viewer::install_close_hook(window.hwnd(), main_window)) throw Error("상담 종료 확인을 준비하지 못했습니다.");
  }
  window.limit_update_rate(kUpdateInterval);
  while (true) {
    window.set_title(viewer::connecting_title(title));
    run_viewer(window, title, *stream, session, main_window, snapshot);
    // Empties the optional so that the waiting loop below is entered; otherwise the ended stream
    // would be run again.
    stream.reset();
    if (!window.is_open()) {
      mark_closed(closed);
      return;
    }
    // The stream ended but the session goes on: keep the window until the next one.
    window.set_title(viewer::reconnecting_title(title));
    // A one-pixel picture takes the place of the ended stream's last frame.
    const std::uint32_t background = 0x0017232D;
    window.update(&background, 1, 1, 1);
    while (!stream) {
      window.pump();
      if (!window.is_open()) {
        mark_closed(closed);
        return;
      }
      // Both tests are needed: a stream queued just before the last sender left must still be
      // shown. Once the senders are gone nothing more can arrive, so an empty queue is then final.
      if (handover.senders_gone() && handover.empty()) return;
      stream = handover.try_recv();
      // Wakes for window messages or after 32 ms. The queue does not wake this wait, so a new
      // stream may be noticed that much later. MWMO_INPUTAVAILABLE also returns for input that was
      // seen earlier but is still queued.
      if (!stream) MsgWaitForMultipleObjectsEx(0, nullptr, kRestartPoll.count(), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }
}

}  // namespace

ViewerHandoverSender spawn_viewer_thread(std::string title, SessionSender session, StopSender stop, HWND main_window,
                                         std::optional<WatchReceiver<call::SessionSnapshot>> snapshot) {
  auto [tx, rx] = make_queue<ViewerHandover>(std::numeric_limits<std::size_t>::max());
  std::thread(run_viewer_thread, std::move(title), std::move(session), std::move(stop), std::move(rx), main_window,
              std::move(snapshot))
      .detach();
  return std::move(tx);
}

void run_viewer_thread(std::string title, SessionSender session, StopSender stop, ViewerHandoverReceiver handover,
                       HWND main_window, std::optional<WatchReceiver<call::SessionSnapshot>> snapshot) {
  try {
    run_viewer_windows(title, session, stop, handover, main_window, snapshot);
  } catch (const Error& e) {
    // `run_viewer_windows` has been unwound by now, so its `FrameWindow` is already destructed
    // when the session hears of the failure.
    session.send_blocking(call::event::ViewerFailed{e.message()});
  } catch (const std::exception& e) {
    session.send_blocking(call::event::ViewerFailed{e.what()});
  }
}

}  // namespace qb::main
